// A transport failure reaches the agent as the failure object the Broker
// would have answered with, carrying the operation id the call already
// had, and is shaped by each tool like a failure the Broker reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/bridge/browser_tools.h"
#include "broker/bridge/job_tools.h"
#include "broker/bridge/mcp_tools.h"
#include "broker/bridge/operation_status.h"
#include "broker/bridge/query_tools.h"
#include "tests/bridge/fake_broker.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// Runs a timeout and an oversized result through six tool handlers and compares each whole reply
// line with text built here. The builders nest: one pair makes the failure JSON for an operation
// id, the other pair wraps that text in a reply line. The test's table gives each handler two
// expected lines, and the loop scripts a new broker per row with the timeout first. Comparison is
// by bytes, so member order and spacing in these strings count.
std::string timeout_object(const std::string& id) {
    // The 120001 and the stage must match what the loop passes to timed_out. The id is pasted in
    // without escaping, so use only ids that need none, such as "op-9".
    return R"({"elapsed_ms":120001,"error_code":"TRANSPORT_TIMEOUT","may_have_started":true,"message":"Tarvik transport timed out while waiting at stage broker_result_wait.","ok":false,"operation_id":")" +
           id + R"(","retryable":false,"stage":"broker_result_wait","status":"transport_timeout"})";
}

std::string too_large_object(const std::string& id) {
    // Unlike the timeout object, this one has a max_bytes member (8388608 is 8 * 1024 * 1024) and
    // no elapsed_ms.
    return R"({"error_code":"RESULT_TOO_LARGE","max_bytes":8388608,"may_have_started":true,"message":"Tarvik retained the operation, but its result exceeds the provider transport limit. Use a narrower bounded request.","ok":false,"operation_id":")" +
           id + R"(","retryable":false,"stage":"broker_result_wait","status":"result_too_large"})";
}

std::string failed_text_line(const std::string& text) {
    // The object travels as a string inside the line, so it has to be quoted and escaped here; id
    // 1 is the one line_of uses.
    return R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":)" + quote_json_string(text) +
           R"(,"type":"text"}],"isError":true}})";
}

std::string failed_structured_line(const std::string& value) {
    // The value goes in twice, escaped as text and raw as structuredContent, so it must itself be
    // valid JSON.
    return R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":)" + quote_json_string(value) +
           R"(,"type":"text"}],"isError":true,"structuredContent":)" + value + "}}";
}

struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; each one parses its
    // own arguments.
    ToolResult (*call)(const BrokerCallable&);
    std::string on_timeout;
    std::string on_too_large;
};

}  // namespace

TEST(ForwardedFailures, EachToolShapesTheFailureObject) {
    const std::string query_close = " No rows were retrieved; do not infer or fabricate results.\n";
    const Case cases[] = {
        {"operation status: its id",
         [](const BrokerCallable& b) { return handle_operation_status(parse_json(R"({"operation_id":"op-9"})"), b); },
         failed_structured_line(timeout_object("op-9")), failed_structured_line(too_large_object("op-9"))},
        {"browser: the request id",
         [](const BrokerCallable& b) { return call_browser_tool(BrowserTool::Inspect, JsonValue(), b, "00ff"); },
         failed_structured_line(timeout_object("00ff")), failed_structured_line(too_large_object("00ff"))},
        {"job poll: the job id, only for a timeout",
         [](const BrokerCallable& b) { return handle_job_status(parse_json(R"({"job_id":"j-1"})"), b); },
         failed_text_line(timeout_object("j-1")), failed_text_line(too_large_object(""))},
        {"job cancel: no id of its own",
         [](const BrokerCallable& b) { return handle_job_cancel(parse_json(R"({"job_id":"j-1"})"), b); },
         failed_text_line(timeout_object("")), failed_text_line(too_large_object(""))},
        {"mcp",
         [](const BrokerCallable& b) {
             // Neither the alias nor the tool name serves as an operation id, so both expected
             // objects carry an empty one.
             return handle_mcp_tool(parse_json(R"({"connection_alias":"c","tool_name":"t","arguments":{}})"), b);
         },
         failed_structured_line(timeout_object("")), failed_structured_line(too_large_object(""))},
        {"query: shaped with guidance",
         [](const BrokerCallable& b) {
             // The operation_id "tag" does not show up in the expected text: the shaped tail keeps
             // only error_code, message and status.
             return handle_query_tool(parse_json(R"({"connection_alias":"db","sql":"s","operation_id":"tag"})"), b);
         },
         failed_text_line(
             "Tarvik did not execute the query (transport_timeout). Tarvik transport timed out while "
             "waiting at stage broker_result_wait." +
             query_close +
             R"({"error_code":"TRANSPORT_TIMEOUT","message":"Tarvik transport timed out while waiting at stage broker_result_wait.","status":"transport_timeout"})"),
         failed_text_line(
             "Tarvik did not execute the query (result_too_large). Tarvik retained the operation, but "
             "its result exceeds the provider transport limit. Use a narrower bounded request." +
             query_close +
             R"({"error_code":"RESULT_TOO_LARGE","message":"Tarvik retained the operation, but its result exceeds the provider transport limit. Use a narrower bounded request.","status":"result_too_large"})")},
    };
    for (const Case& c : cases) {
        FakeBroker broker;
        // Answers are taken from the front, so the order here must match the two checks below.
        broker.replies = {BrokerReply::timed_out(TransportStage::BrokerResultWait, 120001), BrokerReply::too_large()};
        EXPECT_EQ(line_of(c.call(broker.callable())), c.on_timeout) << c.what;
        EXPECT_EQ(line_of(c.call(broker.callable())), c.on_too_large) << c.what;
        // A resend after the timeout would use up the second answer and raise this count above
        // two.
        EXPECT_EQ(broker.requests.size(), 2u) << c.what;  // neither is sent again
    }
}
