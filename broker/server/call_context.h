// Everything a request is given from outside, gathered at the edge: the
// dispatcher asks a CallContextSource for it, and only the server's
// environment source reads environment variables, so a test hands the
// dispatcher a context of its own instead of setting variables.
#pragma once

#include "broker/bridge/broker_call.h"
#include "broker/memory/library_bridge.h"
#include "broker/terminal/terminal_context.h"
#include "broker/workspace/workspace_context.h"

namespace tarvikapp {

struct CallContext {
    WorkspaceContext workspace;  // the Project Scope, the file system, ripgrep
    TerminalContext terminal;    // the recordings and the data layout
    BridgeSearch memory;         // where the Memory bridge is looked for
    BrokerCallable broker;       // the desktop application's Broker
};

class CallContextSource {
public:
    virtual ~CallContextSource() = default;
    // Whether tools/list gives the short (workspace-only) catalogue; asked
    // for every tools/list.
    virtual bool workspace_only() const = 0;
    // The context of one tools/call, built anew for every call.
    virtual CallContext call_context() const = 0;
};

}  // namespace tarvikapp
