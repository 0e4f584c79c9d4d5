// Everything a call is given from outside, gathered at the edge: tools ask
// a CallContextSource for it, and only the server's environment source
// reads environment variables, so a test hands the dispatcher a context of
// its own instead of setting variables.
#pragma once

#include "broker/bridge/broker_call.h"
#include "broker/memory/library_bridge.h"
#include "broker/terminal/terminal_context.h"
#include "broker/workspace/workspace_context.h"

namespace tarvikapp {

// Every part together: what a fixed source (a test's) holds.
struct CallContext {
    WorkspaceContext workspace;  // the Project Scope, the file system, ripgrep
    TerminalContext terminal;    // the recordings and the data layout
    BridgeSearch memory;         // where the Memory bridge is looked for
    BrokerCallable broker;       // the desktop application's Broker
};

// Where a call's context comes from. A call asks for the parts it uses,
// each built anew when asked, so a call pays only for what it reads.
class CallContextSource {
public:
    virtual ~CallContextSource() = default;
    // Whether tools/list gives the short (workspace-only) catalogue; asked
    // for every tools/list.
    virtual bool workspace_only() const = 0;
    virtual WorkspaceContext workspace() const = 0;
    virtual TerminalContext terminal() const = 0;
    virtual BridgeSearch memory() const = 0;
    virtual const BrokerCallable& broker() const = 0;
};

}  // namespace tarvikapp
