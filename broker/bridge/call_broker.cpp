#include "broker/bridge/call_broker.h"

namespace tarvikapp {

// Placeholder until the pipe transport lands: every call reads as an
// unreachable Broker, which the tools already report to the agent.
std::string call_broker(const WideString& pipe_name, const std::string& token, const QueryToolCall& call,
                        std::uint32_t io_time_limit_ms) {
    (void)pipe_name;
    (void)token;
    (void)call;
    (void)io_time_limit_ms;
    return {};
}

}  // namespace tarvikapp
