// The call context as the environment describes it: the one reader of
// tarvik-broker's environment variables for its tools.
#pragma once

#include <functional>
#include <string_view>

#include "broker/server/call_context.h"

namespace tarvikapp {

// A TARVIK_WORKSPACE_ONLY value asks for the short catalogue when it
// starts with '1'.
bool workspace_only_value(std::string_view value);

// One Broker exchange on behalf of the call whose control is given.
using BrokerLink = std::function<BrokerReply(const BrokerRequest&, CallControl&)>;

class EnvironmentContextSource final : public CallContextSource {
public:
    // Every part is built with `host` (the machine: system_host()), which
    // outlives the source.
    EnvironmentContextSource(const platform::Host& host, BrokerLink broker) : host_(host), broker_(std::move(broker)) {}

    // TARVIK_WORKSPACE_ONLY starting with '1', read anew for every request.
    bool workspace_only() const override;
    // Read anew whenever a call asks: the Project Scope
    // (TARVIK_WORKSPACE_SCOPE_FILE or TARVIK_WORKSPACE_ROOTS) ...
    WorkspaceContext workspace(CallControl& control) const override;
    // ... the recordings' folder (LOCALAPPDATA, else the local application
    // data folder) and the data layout (that folder and TARVIK_WINDOW_ID).
    TerminalContext terminal(CallControl& control) const override;
    // ... and the Memory bridge's launch, remembered across the calls of
    // this process (it is looked for again when what decided it changes).
    BridgeSearch memory(CallControl& control) const override;
    BrokerCallable broker(CallControl& control) const override;

private:
    const platform::Host& host_;
    BrokerLink broker_;
    mutable BridgeLaunchMemory bridge_launches_;
};

}  // namespace tarvikapp
