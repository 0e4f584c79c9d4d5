// A Broker inside the test: answers from a list (unreachable once it runs
// out) and records each request as the bytes it would be sent as (token
// "T"). A text in the list is a reply line, "" included.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "broker/bridge/broker_call.h"
#include "broker/bridge/broker_request.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp::testing {

// One scripted answer: a reply line, or any other outcome.
struct Scripted {
    Scripted(const char* line) : reply(BrokerReply::replied(line)) {}
    Scripted(std::string line) : reply(BrokerReply::replied(std::move(line))) {}
    Scripted(BrokerReply r) : reply(std::move(r)) {}
    BrokerReply reply;
};

struct FakeBroker {
    std::deque<Scripted> replies;
    std::vector<std::string> requests;

    BrokerCallable callable() {
        return [this](const BrokerRequest& request) {
            requests.push_back(dump(build_broker_request("T", request)));
            if (replies.empty()) return BrokerReply::unreachable();
            BrokerReply r = replies.front().reply;
            replies.pop_front();
            return r;
        };
    }
};

// The reply line the agent reads for a handler's result (request id 1).
inline std::string line_of(ToolResult result) {
    return tool_reply(JsonValue(1), std::move(result));
}

// The first text item of a reply line, and whether it is marked failed.
inline std::string reply_text(const std::string& reply, bool* is_error) {
    const JsonValue r = parse_json(reply);
    *is_error = r.get("result").get("isError").as_bool(false);
    return r.get("result").get("content").at(0).get("text").as_string();
}

inline std::string reply_text(ToolResult result, bool* is_error) {
    return reply_text(line_of(std::move(result)), is_error);
}

// `request` with the value of its "requestId" member replaced by "<ID>"
// when that value is 32 lowercase hex digits (the value goes to *id).
inline std::string mask_request_id(std::string request, std::string* id = nullptr) {
    const std::string key = "\"requestId\":\"";
    const std::size_t at = request.find(key);
    if (at == std::string::npos) return request;
    const std::size_t start = at + key.size();
    std::size_t end = start;
    while (end < request.size() &&
           ((request[end] >= '0' && request[end] <= '9') || (request[end] >= 'a' && request[end] <= 'f')))
        ++end;
    if (end - start != 32 || end >= request.size() || request[end] != '"') return request;
    if (id != nullptr) *id = request.substr(start, 32);
    return request.replace(start, 32, "<ID>");
}

// What the agent reads when the arguments failed their check, and when the
// Broker could not be reached.
inline std::string rejected(const std::string& error) {
    return "Tarvik rejected the call: " + error + ". No query ran and no rows were retrieved.";
}

inline const std::string kUnreachable =
    "Tarvik could not be reached, so the query did not run. Do not infer or fabricate results.";

}  // namespace tarvikapp::testing
