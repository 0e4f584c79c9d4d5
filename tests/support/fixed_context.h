// A call context source for tests: hands out the context it holds, so a
// test sets what a call sees instead of setting environment variables.
#pragma once

#include "broker/server/call_context.h"

namespace tarvikapp::testing {

class FixedContextSource final : public CallContextSource {
public:
    CallContext context;
    bool short_catalogue = false;

    bool workspace_only() const override { return short_catalogue; }
    WorkspaceContext workspace() const override { return context.workspace; }
    TerminalContext terminal() const override { return context.terminal; }
    BridgeSearch memory() const override { return context.memory; }
    const BrokerCallable& broker() const override { return context.broker; }
};

}  // namespace tarvikapp::testing
