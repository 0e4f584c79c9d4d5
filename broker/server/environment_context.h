// The call context as the environment describes it: the one reader of
// tarvik-broker's environment variables for its tools.
#pragma once

#include <string_view>

#include "broker/server/call_context.h"

namespace tarvikapp {

// A TARVIK_WORKSPACE_ONLY value asks for the short catalogue when it
// starts with '1'.
bool workspace_only_value(std::string_view value);

class EnvironmentContextSource final : public CallContextSource {
public:
    explicit EnvironmentContextSource(BrokerCallable broker) : broker_(std::move(broker)) {}

    // TARVIK_WORKSPACE_ONLY starting with '1', read anew for every request.
    bool workspace_only() const override;
    // Read anew whenever a call asks: the Project Scope
    // (TARVIK_WORKSPACE_SCOPE_FILE or TARVIK_WORKSPACE_ROOTS), with ripgrep
    // looked up by the system's executable search when a search runs ...
    WorkspaceContext workspace() const override;
    // ... the recordings' folder (LOCALAPPDATA, else the local application
    // data folder) and the data layout (that folder and TARVIK_WINDOW_ID).
    TerminalContext terminal() const override;
    BridgeSearch memory() const override { return {}; }
    const BrokerCallable& broker() const override { return broker_; }

private:
    BrokerCallable broker_;
};

}  // namespace tarvikapp
