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
    // Read anew for every call: the Project Scope (TARVIK_WORKSPACE_SCOPE_FILE
    // or TARVIK_WORKSPACE_ROOTS), the data layout (the local application
    // data folder and TARVIK_WINDOW_ID) and the recordings' folder
    // (LOCALAPPDATA, else the local application data folder). ripgrep is
    // looked up by the system's executable search when a search runs.
    CallContext call_context() const override;

private:
    BrokerCallable broker_;
};

}  // namespace tarvikapp
