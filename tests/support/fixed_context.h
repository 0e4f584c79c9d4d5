// A call context source for tests: hands out the context it holds, each
// part given the asking call's control, so a test sets what a call sees
// instead of setting environment variables. Its parts have no host until
// the test gives them one (a fake host, or the system's where the disk or
// a real child is the point).
#pragma once

#include "broker/server/call_context.h"

namespace tarvikapp::testing {

class FixedContextSource final : public CallContextSource {
public:
    CallContext context;
    bool short_catalogue = false;

    // Every part on `host`.
    void use_host(const platform::Host& host) {
        context.workspace.host = &host;
        context.terminal.host = &host;
        context.memory.host = &host;
    }

    bool workspace_only() const override { return short_catalogue; }
    WorkspaceContext workspace(CallControl& control) const override {
        WorkspaceContext part = context.workspace;
        part.control = &control;
        return part;
    }
    TerminalContext terminal(CallControl& control) const override {
        TerminalContext part = context.terminal;
        part.control = &control;
        return part;
    }
    BridgeSearch memory(CallControl& control) const override {
        BridgeSearch part = context.memory;
        part.control = &control;
        return part;
    }
    BrokerCallable broker(CallControl&) const override { return context.broker; }
};

}  // namespace tarvikapp::testing
