// tarvik_aws, tarvik_mcp and tarvik_mcp_file_upload: catalogue entries, the
// argument checks with the request each call becomes, and reply handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/bridge/aws_tool.h"
#include "broker/bridge/mcp_tools.h"
#include "tests/bridge/fake_broker.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// A JSON array text of `n` strings, each `bytes` long.
std::string strings(std::size_t n, std::size_t bytes) {
    // strings(2, 1) gives ["r","r"] and strings(0, 1) gives []. The letter needs no JSON escape,
    // so `bytes` is the length of each string both in the text and after parsing.
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        // The comma goes in front of each element but the first, so none trails before the closing
        // bracket, where strict JSON would not allow it.
        if (i > 0) out.push_back(',');
        out.push_back('"');
        out.append(bytes, 'r');
        out.push_back('"');
    }
    out.push_back(']');
    return out;
}

// One row of a table for run_cases. `text` picks the branch: when it is set, the call must be
// refused with exactly that text and `request` is not looked at; otherwise `request` must match
// what was sent, byte for byte.
struct CallCase {
    const char* tool;
    std::string arguments;  // JSON text; "" for no arguments at all
    std::string text;       // "" when the call goes out (the Broker answers {"status":"ok"})
    std::string request;    // the request sent, when it goes out
};

using Handler = ToolResult (*)(const JsonValue&, const BrokerCallable&);

// The handler the tool table routes each tool to.
Handler handler_for(const std::string& tool) {
    // Any name other than the two compared here ends up at handle_mcp_tool, so a further tool
    // needs its own branch before a table can use it.
    if (tool == "tarvik_aws") return handle_aws_tool;
    return tool == "tarvik_mcp_file_upload" ? handle_mcp_file_upload : handle_mcp_tool;
}

// Runs each row against a broker of its own, so the recorded requests belong to that row alone and
// the order of rows does not matter.
void run_cases(const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
        FakeBroker broker;
        // One canned reply serves all three tools, as it has the status, a true `ok` and an object
        // as `result`. What the handler makes of it is not checked here; the reply tests below do
        // that.
        broker.replies = {R"({"ok":true,"result":{"content":[]},"status":"ok"})"};
        // A row without argument text passes a default JsonValue and skips the parser, which is
        // how a call with no arguments at all is put to the handler.
        const JsonValue args = c.arguments.empty() ? JsonValue() : parse_json(c.arguments);
        const std::string reply = line_of(handler_for(c.tool)(args, broker.callable()));
        // Cut to 100 characters because some rows carry arguments of 8 KiB or more, which would
        // flood a failure message.
        const std::string label = std::string(c.tool) + " " + c.arguments.substr(0, 100);
        if (c.text.empty()) {
            // An assertion rather than an expectation, since the next line indexes the first
            // request. A failure here leaves run_cases, so the rows after it do not run; `reply`
            // is printed because it usually tells why nothing was sent.
            ASSERT_EQ(broker.requests.size(), 1u) << label << "\n" << reply;
            EXPECT_EQ(broker.requests[0], c.request) << label;
        } else {
            // Starts out false, so the check below passes only if reply_text finds the error mark
            // in the reply.
            bool is_error = false;
            EXPECT_EQ(reply_text(reply, &is_error), c.text) << label;
            EXPECT_TRUE(is_error) << label;
            // A refusal must come before any contact with the Broker, so the canned reply has to
            // stay unused.
            EXPECT_TRUE(broker.requests.empty()) << label;
        }
    }
}

}  // namespace

// Compares serialized text, so a changed word, property or flag in an entry fails. Object keys are
// expected in alphabetical order, while arrays keep their own: `required` lists connection_alias,
// service, action in that order.
TEST(AwsMcpTools, CatalogueEntriesByteForByte) {
    // `region`, `resources` and `arguments` are declared but not required, which agrees with the
    // rows below that leave them out and still expect a request.
    EXPECT_EQ(
        dump(tarvik_aws_entry()),
        R"({"description":"Execute a structured AWS operation through a saved Tarvik AWS connection. Tarvik fixes account/profile/region context, classifies risk, enforces policy and approvals, and never exposes credentials.","inputSchema":{"additionalProperties":false,"properties":{"action":{"type":"string"},"arguments":{"items":{"type":"string"},"type":"array"},"connection_alias":{"type":"string"},"region":{"type":"string"},"resources":{"items":{"type":"string"},"type":"array"},"service":{"type":"string"}},"required":["connection_alias","service","action"],"type":"object"},"name":"tarvik_aws"})");
    EXPECT_EQ(
        dump(tarvik_mcp_entry()),
        R"({"description":"Invoke an enabled tool on a Tarvik-managed MCP connection. Use the configured connection alias and tool name. Tarvik owns authentication, project scope, policy, approval, and secret isolation for every provider. To refresh and inspect one exact connector schema, use tool_name __schema__ with arguments {tool_name: <name>}.","inputSchema":{"additionalProperties":false,"properties":{"arguments":{"description":"Arguments matching the selected MCP tool schema.","type":"object"},"connection_alias":{"type":"string"},"tool_name":{"type":"string"}},"required":["connection_alias","tool_name","arguments"],"type":"object"},"name":"tarvik_mcp"})");
    // The only entry of the three with annotations. `content_type` is the one property missing
    // from `required`, as the upload handler is expected to fill in a default for it.
    EXPECT_EQ(
        dump(tarvik_mcp_file_upload_entry()),
        R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":false},"description":"Upload one exact project-scoped local file through an enabled MCP connector prepare-upload tool. Tarvik validates the path and size, runs Safe Guard, keeps the connector-issued HTTPS signed URL inside Broker, and shows a per-file Allow / Block card. Use the sanitized prepare_result returned by this call with the connector's finalize/create-from-upload tool.","inputSchema":{"additionalProperties":false,"properties":{"connection_alias":{"type":"string"},"content_type":{"type":"string"},"file_path":{"type":"string"},"prepare_arguments":{"description":"Arguments matching prepare_file_upload or prepare_attachment_upload. Do not supply a URL.","type":"object"},"prepare_tool_name":{"type":"string"}},"required":["connection_alias","prepare_tool_name","prepare_arguments","file_path"],"type":"object"},"name":"tarvik_mcp_file_upload"})");
}

// Covers the conversion of list elements, the size limits on both sides of the edge and which
// complaint wins when several apply.
TEST(AwsMcpTools, AwsArgumentsDecideWhatIsSent) {
    // One message stands for every fault in either list: too many elements, an element too long,
    // an object as an element, or a value that is not an array.
    const std::string bounded = rejected("resources and arguments must be bounded string arrays");
    const std::string required = rejected("connection_alias, service, and action are required");
    // Has no braces, so that a row can append further members before it closes the object.
    const std::string base = R"("connection_alias":"prod","service":"s3","action":"ListObjectsV2")";
    // Scalars in a list are sent as strings: 7 becomes "7" and true becomes "true". A list that is
    // null or left out is sent as []. The limits are met exactly and then passed by one: 256
    // elements go out and 257 are refused, 8192 bytes go out and 8193 are refused. The row with
    // `resources` "x" and no alias expects the message about required names, so those are checked
    // before the lists.
    run_cases({
        {"tarvik_aws",
         "{" + base +
             R"(,"region":"eu-west-1","resources":["arn:aws:s3:::logs",7],"arguments":["--max-items",5,true]})",
         "",
         R"({"action":"ListObjectsV2","alias":"prod","arguments":["--max-items","5","true"],"op":"aws","region":"eu-west-1","resources":["arn:aws:s3:::logs","7"],"service":"s3","token":"T","v":1})"},
        {"tarvik_aws", "{" + base + R"(,"resources":null})", "",
         R"({"action":"ListObjectsV2","alias":"prod","arguments":[],"op":"aws","region":"","resources":[],"service":"s3","token":"T","v":1})"},
        {"tarvik_aws", "{" + base + R"(,"resources":)" + strings(256, 1) + R"(,"arguments":)" + strings(1, 8192) + "}",
         "",
         R"({"action":"ListObjectsV2","alias":"prod","arguments":)" + strings(1, 8192) +
             R"(,"op":"aws","region":"","resources":)" + strings(256, 1) + R"(,"service":"s3","token":"T","v":1})"},
        {"tarvik_aws", "", rejected("arguments must be an object"), ""},
        {"tarvik_aws", R"(["prod"])", rejected("arguments must be an object"), ""},
        {"tarvik_aws", R"({"connection_alias":"prod","action":"ListObjectsV2"})", required, ""},
        {"tarvik_aws", R"({"connection_alias":"prod","service":"s3","action":""})", required, ""},
        {"tarvik_aws", R"({"service":"s3","action":"a","resources":"x"})", required, ""},
        {"tarvik_aws", "{" + base + R"(,"resources":)" + strings(257, 1) + "}", bounded, ""},
        {"tarvik_aws", "{" + base + R"(,"arguments":)" + strings(1, 8193) + "}", bounded, ""},
        {"tarvik_aws", "{" + base + R"(,"resources":[""]})", bounded, ""},
        {"tarvik_aws", "{" + base + R"(,"resources":[{"a":1}]})", bounded, ""},
        {"tarvik_aws", "{" + base + R"(,"arguments":"--all"})", bounded, ""},
        {"tarvik_aws", "{" + base + R"(,"resources":{}})", bounded, ""},
    });
}

TEST(AwsMcpTools, AwsRepliesAreShapedLikeQueryReplies) {
    // Valid arguments throughout, so the outcome of a row depends on the Broker's reply alone.
    const JsonValue args = parse_json(R"({"connection_alias":"prod","service":"ec2","action":"StopInstances"})");
    // The first reply comes back with its keys sorted, so `a` precedes `b`. In the approval row
    // the guidance is followed by a reduced object: `operation_id` is in the reply but not in the
    // expected text. An array is valid JSON yet counts as unreadable, because the reply has to be
    // an object.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"status":"ok","ok":true,"data":{"b":1,"a":2}})", R"({"data":{"a":2,"b":1},"ok":true,"status":"ok"})"},
        {R"({"status":"approval_required","error_code":"APPROVAL_PENDING","operation_id":"op-1"})",
         "Tarvik did not execute the query (approval_required). No rows were retrieved; do not infer or fabricate "
         "results. The Allow / Block card is waiting in Tarvik. Do not ask the user to type an approval and do not "
         "claim the operation ran.\n"
         R"({"error_code":"APPROVAL_PENDING","status":"approval_required"})"},
        {"[]", "Tarvik broker returned an unreadable response. No rows were retrieved."},
        {"", kUnreachable},
    };
    for (const auto& [reply, text] : cases) {
        FakeBroker broker;
        broker.replies = {reply};
        bool is_error = false;
        EXPECT_EQ(reply_text(handle_aws_tool(args, broker.callable()), &is_error), text);
        // The expected flag is derived from the wording: rfind at position 0 is a starts-with
        // test, so a text that begins with "Tarvik " must be marked as an error, while the JSON of
        // a success begins with a brace and must not. A new row has to follow that pattern.
        EXPECT_EQ(is_error, text.rfind("Tarvik ", 0) == 0) << reply;
        // Exactly one request even when the reply is unusable: an AWS operation may already have
        // run, so the handler must not send it again.
        EXPECT_EQ(broker.requests.size(), 1u);
    }
}

TEST(AwsMcpTools, McpAndUploadArgumentsDecideWhatIsSent) {
    // The longest alias and, below, the longest tool name that are accepted. The refusing rows add
    // one more letter inside the JSON text, making 129 and 257.
    const std::string alias128(128, 'a');
    const std::string tool256(256, 't');
    // Leaves out the braces and `content_type`, so each row can add its own content type or none.
    const std::string upload =
        R"("connection_alias":"drive","prepare_tool_name":"prepare_file_upload","file_path":"docs/a.pdf","prepare_arguments":{"name":"a.pdf"})";
    // The head stops right where the value of `content_type` belongs and the tail resumes after
    // it, so a row supplies just that value. The upload's own fields travel nested under
    // `arguments`, with the fixed tool name __file_upload__ in the place of a connector's tool.
    const std::string upload_request_head = R"({"alias":"drive","arguments":{"content_type":)";
    const std::string upload_request_tail =
        R"(,"file_path":"docs/a.pdf","prepare_arguments":{"name":"a.pdf"},"prepare_tool_name":"prepare_file_upload"},"label":"","op":"mcp","token":"T","tool":"__file_upload__","v":1})";
    // Expected for a line feed, a carriage return and a type of 257 bytes. In the raw strings \n
    // and \r are still JSON escapes; they turn into control characters when parse_json reads them.
    const std::string bad_type = rejected("content_type is invalid");
    // An absent and a null `content_type` both become application/octet-stream. Nested arguments
    // must be real objects: the string "{}" is refused, not parsed, and so is an array. The row
    // with the tool name "nope" and no alias expects the alias message, so the alias is checked
    // first. A `file_path` of 32769 bytes gets the same message as a missing one.
    run_cases({
        {"tarvik_mcp", R"({"connection_alias":"tracker","tool_name":"list_issues","arguments":{"team":"ENG"}})", "",
         R"({"alias":"tracker","arguments":{"team":"ENG"},"label":"","op":"mcp","token":"T","tool":"list_issues","v":1})"},
        {"tarvik_mcp", R"({"connection_alias":")" + alias128 + R"(","tool_name":")" + tool256 + R"(","arguments":{}})",
         "",
         R"({"alias":")" + alias128 + R"(","arguments":{},"label":"","op":"mcp","token":"T","tool":")" + tool256 +
             R"(","v":1})"},
        {"tarvik_mcp", R"({"connection_alias":")" + alias128 + R"(a","tool_name":"t","arguments":{}})",
         rejected("connection_alias is required"), ""},
        {"tarvik_mcp", R"({"connection_alias":"c","tool_name":")" + tool256 + R"(t","arguments":{}})",
         rejected("tool_name is required"), ""},
        {"tarvik_mcp", R"({"connection_alias":"c","tool_name":"t"})", rejected("arguments must be an object"), ""},
        {"tarvik_mcp", R"({"connection_alias":"c","tool_name":"t","arguments":"{}"})",
         rejected("arguments must be an object"), ""},
        {"tarvik_mcp", "", rejected("arguments must be an object"), ""},
        {"tarvik_mcp_file_upload", "{" + upload + "}", "",
         upload_request_head + R"("application/octet-stream")" + upload_request_tail},
        {"tarvik_mcp_file_upload", "{" + upload + R"(,"content_type":null})", "",
         upload_request_head + R"("application/octet-stream")" + upload_request_tail},
        {"tarvik_mcp_file_upload", "{" + upload + R"(,"content_type":"application/pdf"})", "",
         upload_request_head + R"("application/pdf")" + upload_request_tail},
        {"tarvik_mcp_file_upload", "{" + upload + R"(,"content_type":""})", bad_type, ""},
        {"tarvik_mcp_file_upload", "{" + upload + R"(,"content_type":"text/plain\nX-Extra: 1"})", bad_type, ""},
        {"tarvik_mcp_file_upload", "{" + upload + R"(,"content_type":"text/plain\r"})", bad_type, ""},
        {"tarvik_mcp_file_upload", "{" + upload + R"(,"content_type":")" + std::string(257, 'c') + "\"}", bad_type, ""},
        {"tarvik_mcp_file_upload", R"({"prepare_tool_name":"nope","file_path":""})",
         rejected("connection_alias is required"), ""},
        {"tarvik_mcp_file_upload",
         R"({"connection_alias":"drive","prepare_tool_name":"finalize_upload","file_path":"a","prepare_arguments":{}})",
         rejected("prepare_tool_name must be prepare_file_upload or prepare_attachment_upload"), ""},
        {"tarvik_mcp_file_upload",
         R"({"connection_alias":"drive","prepare_tool_name":"prepare_attachment_upload","file_path":"","prepare_arguments":{}})",
         rejected("file_path is required"), ""},
        {"tarvik_mcp_file_upload",
         R"({"connection_alias":"drive","prepare_tool_name":"prepare_attachment_upload","file_path":")" +
             std::string(32769, 'p') + R"(","prepare_arguments":{}})",
         rejected("file_path is required"), ""},
        {"tarvik_mcp_file_upload",
         R"({"connection_alias":"drive","prepare_tool_name":"prepare_file_upload","file_path":"a","prepare_arguments":[]})",
         rejected("prepare_arguments must be an object"), ""},
        {"tarvik_mcp_file_upload", "7", rejected("arguments must be an object"), ""},
    });
}

// Compares complete reply lines, envelope included, since these tools hand back the connector's
// own result object and not just a text.
TEST(AwsMcpTools, McpRepliesBecomeWholeResults) {
    const auto line = [](const std::string& result) { return R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}"; };
    // The reply appears twice, as quoted text and as an object. Rows must pass it with its keys
    // already sorted, as the handler is expected to write them: a reply with ok, status, result is
    // expected as ok, result, status.
    const auto structured = [&](const std::string& reply, bool failed) {
        return line(R"({"content":[{"text":)" + quote_json_string(reply) + R"(,"type":"text"}])" +
                    (failed ? R"(,"isError":true)" : "") + R"(,"structuredContent":)" + reply + "}");
    };
    // For failures with no reply object to show: the message alone, marked as an error and without
    // `structuredContent`.
    const auto text = [&](const std::string& t) {
        return line(R"({"content":[{"text":)" + quote_json_string(t) + R"(,"type":"text"}],"isError":true})");
    };
    const std::string malformed = text("Tarvik received a malformed MCP broker response.");
    // Success takes both a boolean true in `ok` and an object in `result`. The string "true" fails
    // even with an object beside it, and null, an array or a string as `result` fails even with a
    // true `ok`.
    const std::pair<std::string, std::string> cases[] = {
        // The connector's tool result is the call's result, unchanged.
        {R"({"ok":true,"result":{"content":[{"type":"text","text":"3 issues"}],"isError":false}})",
         line(R"({"content":[{"text":"3 issues","type":"text"}],"isError":false})")},
        // ok true without a usable result: the agent sees the whole reply as a failure.
        {R"({"ok":true})", structured(R"({"ok":true})", true)},
        {R"({"ok":true,"result":null})", structured(R"({"ok":true,"result":null})", true)},
        {R"({"ok":true,"result":[1]})", structured(R"({"ok":true,"result":[1]})", true)},
        {R"({"ok":true,"result":"done"})", structured(R"({"ok":true,"result":"done"})", true)},
        {R"({"ok":"true","result":{}})", structured(R"({"ok":"true","result":{}})", true)},
        {R"({"ok":false,"status":"policy_blocked","result":{}})",
         structured(R"({"ok":false,"result":{},"status":"policy_blocked"})", true)},
        {"[]", malformed},
        {"not json", malformed},
        {"", text(kUnreachable)},
    };
    // Both tools must treat a reply alike, so they share the whole table.
    for (const char* tool : {"tarvik_mcp", "tarvik_mcp_file_upload"}) {
        // Carries the required arguments of both tools at once. This works only as long as each
        // handler ignores the members meant for the other, although the schemas declare no
        // additional properties.
        const JsonValue args = parse_json(
            R"({"connection_alias":"c","tool_name":"t","arguments":{},"prepare_tool_name":"prepare_file_upload","prepare_arguments":{},"file_path":"f"})");
        for (const auto& [reply, expected] : cases) {
            FakeBroker broker;
            broker.replies = {reply};
            EXPECT_EQ(line_of(handler_for(tool)(args, broker.callable())), expected) << tool << " " << reply;
        }
    }
}
