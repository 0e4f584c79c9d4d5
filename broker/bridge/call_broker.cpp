#include "broker/bridge/call_broker.h"

#include "broker/bridge/broker_client.h"
#include "broker/bridge/broker_request.h"
#include "core/secure_wipe.h"

namespace tarvikapp {

std::string call_broker(const WideString& pipe_name, const std::string& token, const QueryToolCall& call,
                        std::uint32_t io_time_limit_ms) {
    if (pipe_name.empty()) return {};
    JsonValue request = build_broker_request(token, call);
    std::string text = dump(request);
    // The token must not outlive the call in freed memory. JsonValue offers
    // no mutable view of a string, but the member is ours and not const.
    if (request.get("token").is_string()) secure_wipe(const_cast<std::string&>(request.get("token").text()));
    BrokerClient client;
    std::string reply = client.exchange(pipe_name, text, io_time_limit_ms);
    secure_wipe(text);
    return reply;
}

}  // namespace tarvikapp
