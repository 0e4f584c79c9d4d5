#include "broker/bridge/call_broker.h"

#include "broker/bridge/broker_client.h"
#include "broker/bridge/broker_request.h"
#include "core/secure_wipe.h"
#include "core/utf.h"

namespace tarvikapp {

BrokerReply call_broker(const WideString& pipe_name, const std::string& token, const BrokerRequest& call,
                        std::uint32_t io_time_limit_ms, CallControl& control) {
    if (pipe_name.empty()) return BrokerReply::unreachable();
    // The token must not outlive the call in freed memory: the line is
    // written into a buffer that never grows (room for the line feed the
    // client adds included) and both it and the request are wiped.
    JsonValue request = build_broker_request(token, call);
    std::string text;
    text.reserve(dumped_size(request) + 1);
    dump_to(request, text);
    request.wipe();
    // The Broker reads JSON, which is UTF-8: malformed bytes in the agent's
    // arguments become U+FFFD, as in every line written to the agent.
    if (!is_valid_utf8(text)) {
        std::string fixed = to_valid_utf8(text);
        secure_wipe(text);
        text.swap(fixed);
    }
    BrokerClient client;
    BrokerReply reply = client.exchange(pipe_name, text, io_time_limit_ms, control);
    secure_wipe(text);
    return reply;
}

}  // namespace tarvikapp
