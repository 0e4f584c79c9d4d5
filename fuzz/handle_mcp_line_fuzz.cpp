// handle_mcp_line on arbitrary lines: never crashes or throws, and every
// reply is one JSON-RPC object on one line, carrying exactly one of result
// or error, with the request's id when the request had one. The Broker is
// a stand-in that answers every forwarded call with a fixed reply, and no
// Project Scope is configured, so workspace tools answer without touching
// files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/server/dispatcher.h"
#include "core/json_value.h"
#include "tests/support/fixed_context.h"

using namespace tarvikapp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // No Project Scope, and a Broker that answers every request alike.
    testing::FixedContextSource source;
    source.use_host(platform::system_host());
    source.context.broker = [](const auto&) {
        return BrokerReply::replied(R"({"ok":true,"status":"ok","rows":[[1]],"columns":["x"]})");
    };
    const std::optional<std::string> reply = handle_mcp_line(line, source);
    if (!reply) return 0;
    if (reply->find('\n') != std::string::npos) std::abort();
    std::string error;
    const JsonValue r = parse_json(*reply, &error);
    if (!error.empty() || !r.is_object()) std::abort();
    if (r.get("jsonrpc").as_string() != "2.0") std::abort();
    if (r.contains("result") == r.contains("error")) std::abort();
    // Whenever the request was read, the reply answers its id.
    const JsonValue request = parse_json(line, &error);
    if (error.empty() && request.is_object() && dump(r.get("id")) != dump(request.get("id"))) std::abort();
    return 0;
}
