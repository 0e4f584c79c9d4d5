// Everything a call is given from outside, gathered at the edge: tools ask
// a CallContextSource for it, and only the server's environment source
// reads environment variables, so a test hands the dispatcher a context of
// its own instead of setting variables. Every part holds the host it was
// built with and the control of the call that asked for it.
#pragma once

#include "broker/bridge/broker_call.h"
#include "broker/memory/library_bridge.h"
#include "broker/terminal/terminal_context.h"
#include "broker/workspace/workspace_context.h"
#include "core/call_control.h"

namespace tarvikapp {

// Every part together: what a fixed source (a test's) holds.
struct CallContext {
    WorkspaceContext workspace;  // the Project Scope, the host
    TerminalContext terminal;    // the recordings and the data layout
    BridgeSearch memory;         // where the Memory bridge is looked for
    BrokerCallable broker;       // the desktop application's Broker
};

// Where a call's context comes from. A call asks for the parts it uses,
// each built anew when asked, so a call pays only for what it reads; each
// part carries `control`, the asking call's, which outlives the part.
class CallContextSource {
public:
    virtual ~CallContextSource() = default;
    // Whether tools/list gives the short (workspace-only) catalogue; asked
    // for every tools/list.
    virtual bool workspace_only() const = 0;
    virtual WorkspaceContext workspace(CallControl& control) const = 0;
    virtual TerminalContext terminal(CallControl& control) const = 0;
    virtual BridgeSearch memory(CallControl& control) const = 0;
    // The Broker as this call reaches it.
    virtual BrokerCallable broker(CallControl& control) const = 0;
};

}  // namespace tarvikapp
