// tarvik_browser, tarvik_browser_control and tarvik_operation_status:
// catalogue entries, the request each call becomes, and reply handling.
#include <gtest/gtest.h>

#include <string>

#include "broker/bridge/browser_tools.h"
#include "broker/bridge/operation_status.h"
#include "tests/bridge/fake_broker.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// Checks the catalogue entries of the browser and operation status tools, the requests their calls
// send and the results made from the replies. A FakeBroker holds queued replies and records
// request texts, so a test queues a reply first, then makes the call through broker.callable(),
// then compares. The helpers here build the expected JSON-RPC lines around a result, either as
// plain error text or as structured content. Objects are dumped with their members sorted by name,
// so expected strings must follow that order.
std::string line(const std::string& result) {
    return R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}";
}

// An error in plain words has no structuredContent. The quotes around the text come from
// quote_json_string, which is why the literals on both sides of it have none.
std::string failed_text(const std::string& text) {
    return line(R"({"content":[{"text":)" + quote_json_string(text) + R"(,"type":"text"}],"isError":true})");
}

// The value appears twice: escaped as text and again as bare JSON. For {"ok":true} that is
// "text":"{\"ok\":true}" and "structuredContent":{"ok":true}. It must therefore be given already
// in dumped form, compact and sorted. On success isError is left out, not set to false.
std::string structured(const std::string& value, bool failed) {
    return line(R"({"content":[{"text":)" + quote_json_string(value) + R"(,"type":"text"}])" +
                (failed ? R"(,"isError":true)" : "") + R"(,"structuredContent":)" + value + "}");
}

// Changes the first match only. The helper returns void because ASSERT_NE needs that, and a failed
// assertion leaves just this helper: the calling test goes on with the string unchanged.
void replace(std::string& s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

}  // namespace

TEST(BrowserTools, CatalogueEntriesByteForByte) {
    const std::string inspect =
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},"description":"Inspect user-shared Tarvik Browser tabs, rendered page structure, screenshots, console output, network activity, and loaded sources.","inputSchema":{"additionalProperties":false,"properties":{"element":{"description":"Element reference returned by the latest snapshot","type":"string"},"generation":{"default":0,"description":"Snapshot document generation","maximum":2147483647,"minimum":0,"type":"integer"},"key":{"description":"Key name for press","type":"string"},"limit":{"default":50,"description":"Maximum events","maximum":200,"minimum":1,"type":"integer"},"op":{"description":"list, context, snapshot, dom, console, network, sources, or source","type":"string"},"query":{"description":"Optional text filter for DOM snapshots","type":"string"},"resource_id":{"description":"Resource id returned by sources","type":"string"},"session":{"description":"Stable browser session id; omit for the active shared tab","type":"string"},"since":{"default":0,"description":"Event cursor returned by an earlier call","maximum":2147483647,"minimum":0,"type":"integer"},"url":{"description":"HTTP or HTTPS destination for navigate","type":"string"},"value":{"description":"Bounded value for fill or select","type":"string"}},"required":["op"],"type":"object"},"name":"tarvik_browser"})";
    EXPECT_EQ(dump(tarvik_browser_entry()), inspect);

    // The control entry is derived from the inspect text, so the two tools must share one input
    // schema, apart from the description of op. Any difference beyond the four replacements below
    // fails the comparison, and a property added to one entry has to be added to the other.
    std::string control = inspect;
    // Three of the four hints flip; destructiveHint stays false for both tools.
    replace(
        control,
        R"("annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true})",
        R"("annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":false})");
    replace(control,
            "Inspect user-shared Tarvik Browser tabs, rendered page structure, screenshots, console output, network "
            "activity, and loaded sources.",
            "Control a user-shared Tarvik Browser tab. Requires Execute mode, browser control enabled for the tab, and "
            "Browser policy approval.");
    replace(control, "list, context, snapshot, dom, console, network, sources, or source",
            "navigate, back, forward, reload, click, focus, fill, select, press, or scroll");
    // The key and the closing quote belong to the search text, so that it matches the whole name
    // member.
    replace(control, R"("name":"tarvik_browser")", R"("name":"tarvik_browser_control")");
    EXPECT_EQ(dump(tarvik_browser_control_entry()), control);

    EXPECT_EQ(
        dump(tarvik_operation_status_entry()),
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},"description":"Retrieve the retained state and filtered result of one Tarvik operation by operation_id. This never reruns the operation.","inputSchema":{"additionalProperties":false,"properties":{"operation_id":{"description":"Operation ID returned with APPROVAL_PENDING or a transport result","type":"string"}},"required":["operation_id"],"type":"object"},"name":"tarvik_operation_status"})");
}

TEST(BrowserTools, RequestIdsAreFreshLowercaseHex) {
    const std::string a = browser_request_id();
    const std::string b = browser_request_id();
    // The masked text matches only if mask_request_id recognises the id and puts <ID> in its
    // place.
    EXPECT_EQ(mask_request_id(R"({"requestId":")" + a + "\"}"), R"({"requestId":"<ID>"})") << a;
    EXPECT_EQ(mask_request_id(R"({"requestId":")" + b + "\"}"), R"({"requestId":"<ID>"})") << b;
    // Masking hides the values, so freshness has to be checked on the raw ids.
    EXPECT_NE(a, b);
}

TEST(BrowserTools, ArgumentsTravelUnchangedWithTheRequestId) {
    FakeBroker broker;
    broker.replies = {R"({"ok":true})", R"({"ok":true})", R"({"ok":true})"};
    // The member "extra" is not in the catalogue schema, which forbids additional properties, yet
    // it is expected to travel: the handler passes arguments on without checking them against the
    // schema. Its nested object is merely sorted, from z, y to y, z.
    handle_browser_control_tool(
        parse_json(R"({"op":"fill","element":"e7","value":"a\nb","extra":[1,{"z":0,"y":null}]})"), broker.callable());
    handle_browser_tool(JsonValue(), broker.callable());
    // A generator that failed leaves the id empty; the call still goes out.
    call_browser_tool(BrowserTool::Inspect, parse_json(R"({"op":"list"})"), broker.callable(), "");
    // Stops the test here if a call sent nothing, since the lines below index the recorded
    // requests.
    ASSERT_EQ(broker.requests.size(), 3u);
    // The arguments stay nested under their own member, so their "op":"fill" does not collide with
    // the outer "op":"browser".
    EXPECT_EQ(
        mask_request_id(broker.requests[0]),
        R"({"arguments":{"element":"e7","extra":[1,{"y":null,"z":0}],"op":"fill","value":"a\nb"},"op":"browser","requestId":"<ID>","token":"T","tool":"tarvik_browser_control","v":1})");
    EXPECT_EQ(mask_request_id(broker.requests[1]),
              R"({"arguments":null,"op":"browser","requestId":"<ID>","token":"T","tool":"tarvik_browser","v":1})");
    // Compared without masking, because the empty id is itself what is being checked.
    EXPECT_EQ(broker.requests[2],
              R"({"arguments":{"op":"list"},"op":"browser","requestId":"","token":"T","tool":"tarvik_browser","v":1})");
}

TEST(BrowserTools, RepliesBecomeStructuredResultsWithTheImageOnce) {
    // An image object with non-empty data is split: the data moves to a content item of its own,
    // and the structured value keeps available and mimeType, with image/png when the reply names
    // no type. An empty data string or an image that is not an object stays as it came. Anything
    // but a boolean true in ok marks an error, so the string "true" does too, and a failed reply
    // still delivers its image. Replies that are not a JSON object and empty replies get different
    // messages.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"ok":true,"title":"Shop","image":{"data":"iVBORw0K"}})",
         line(
             R"({"content":[{"text":"{\"image\":{\"available\":true,\"mimeType\":\"image/png\"},\"ok\":true,\"title\":\"Shop\"}","type":"text"},{"data":"iVBORw0K","mimeType":"image/png","type":"image"}],"structuredContent":{"image":{"available":true,"mimeType":"image/png"},"ok":true,"title":"Shop"}})")},
        {R"({"ok":false,"image":{"data":"QUJD","mimeType":"image/jpeg"}})",
         line(
             R"({"content":[{"text":"{\"image\":{\"available\":true,\"mimeType\":\"image/jpeg\"},\"ok\":false}","type":"text"},{"data":"QUJD","mimeType":"image/jpeg","type":"image"}],"isError":true,"structuredContent":{"image":{"available":true,"mimeType":"image/jpeg"},"ok":false}})")},
        {R"({"ok":true,"image":{"data":""}})", structured(R"({"image":{"data":""},"ok":true})", false)},
        {R"({"ok":true,"image":"iVBORw0K"})", structured(R"({"image":"iVBORw0K","ok":true})", false)},
        {R"({"ok":"true","tabs":[]})", structured(R"({"ok":"true","tabs":[]})", true)},
        {R"({"ok":false,"status":"transport_timeout","operation_id":"x"})",
         structured(R"({"ok":false,"operation_id":"x","status":"transport_timeout"})", true)},
        {"[1]", failed_text("Browser returned an invalid response.")},
        {"{\"ok\":true", failed_text("Browser returned an invalid response.")},
        {"", failed_text("The Tarvik browser bridge did not respond.")},
    };
    for (const auto& [reply, expected] : cases) {
        // A new broker for each case keeps queued replies and recorded requests from carrying
        // over.
        FakeBroker broker;
        broker.replies = {reply};
        EXPECT_EQ(line_of(call_browser_tool(BrowserTool::Inspect, parse_json(R"({"op":"snapshot"})"), broker.callable(),
                                            "00")),
                  expected)
            << reply;
    }
}

TEST(OperationStatus, IdIsReadAsTextAndSentOnce) {
    const std::string required = failed_text("operation_id is required.");
    // The second string is the expected request, and "" means that the call must be refused before
    // anything is sent. Numbers and booleans are turned into text, so 42 is sent as "42". An empty
    // id, an array, the misspelt key operationId and arguments that are not an object all count as
    // missing.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"operation_id":"op-1"})", R"({"op":"operation_status","operationId":"op-1","token":"T","v":1})"},
        {R"({"operation_id":42})", R"({"op":"operation_status","operationId":"42","token":"T","v":1})"},
        {R"({"operation_id":true})", R"({"op":"operation_status","operationId":"true","token":"T","v":1})"},
        {R"({"operation_id":"a\"b\n"})", R"({"op":"operation_status","operationId":"a\"b\n","token":"T","v":1})"},
        {R"({"operation_id":""})", ""},
        {R"({"operation_id":["op-1"]})", ""},
        {R"({"operationId":"op-1"})", ""},
        {R"("op-1")", ""},
        {"null", ""},
    };
    for (const auto& [arguments, request] : cases) {
        FakeBroker broker;
        // A reply is queued for refused calls as well, so the empty request list is what shows
        // that the broker was not asked.
        broker.replies = {R"({"ok":true})"};
        const std::string reply = line_of(handle_operation_status(parse_json(arguments), broker.callable()));
        if (request.empty()) {
            EXPECT_EQ(reply, required) << arguments;
            EXPECT_TRUE(broker.requests.empty()) << arguments;
        } else {
            // Comparing the whole list checks the count together with the bytes: a second request
            // would fail here.
            EXPECT_EQ(broker.requests, std::vector<std::string>{request}) << arguments;
            EXPECT_EQ(reply, structured(R"({"ok":true})", false));
        }
    }
}

TEST(OperationStatus, Replies) {
    // The operation_id comes from the call's argument, as the unreadable replies below give no
    // usable one: "not json" holds none, and ["op-9"] parses but is not an object.
    const std::string malformed =
        R"({"error_code":"MALFORMED_OPERATION_STATUS","may_have_started":true,"message":"Tarvik returned malformed operation status.","ok":false,"operation_id":"op-9","retryable":true,"status":"upstream_error"})";
    // A JSON object passes through, and its ok member decides isError. An empty reply is kept
    // apart from a malformed one: it gives plain error text without a structured value.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"ok":true,"state":"completed","result":{"rows":[[1]]}})",
         structured(R"({"ok":true,"result":{"rows":[[1]]},"state":"completed"})", false)},
        {R"({"ok":false,"status":"not_found"})", structured(R"({"ok":false,"status":"not_found"})", true)},
        {"not json", structured(malformed, true)},
        {R"(["op-9"])", structured(malformed, true)},
        {"", failed_text("Tarvik could not retrieve that operation.")},
    };
    for (const auto& [reply, expected] : cases) {
        FakeBroker broker;
        broker.replies = {reply};
        EXPECT_EQ(line_of(handle_operation_status(parse_json(R"({"operation_id":"op-9"})"), broker.callable())),
                  expected)
            << reply;
    }
}
