// The browser, operation-status, AWS, MCP connector and Broker job tools
// through the real tarvik-broker and the stand-in Broker in separate
// processes: the exact request line on the pipe, the exact reply line on
// standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "tests/bridge/fake_broker.h"
#include "tests/bridge/standin.h"
#include "tests/e2e/rpc_lines.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not replaced again. The placeholder must not be empty, since an empty one matches at every
// position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Each character adds six bits, and as soon as eight or more are held the oldest eight leave as a
// byte. For "TWFu", T and W give 12 bits: 01001101 goes out as M and four stay. F makes ten, a
// goes out and two stay; u completes n.
std::string decode_base64(const std::string& text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        if (c >= '0' && c <= '9') v = c - '0' + 52;
        if (c == '+') v = 62;
        if (c == '/') v = 63;
        // Padding, line breaks and other characters outside the alphabet are skipped. Bits left
        // over at the end are dropped.
        if (v < 0) continue;
        // Bits already written are not cleared: they shift out at the top of the unsigned value,
        // and the mask below picks out the current byte.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// One tool call seen from both sides: what the agent sends, the line the Broker has to receive on
// the pipe, and the line the agent has to get back.
struct Exchange {
    const char* tool;
    std::string arguments;
    std::string request;  // "<T>" stands for the token, "<ID>" for a browser request id
    std::string reply;    // "" when checked on its own
};

}  // namespace

TEST(ForwardedProcess, EveryForwardedToolAnswersThroughThePipe) {
    // The scripted approval makes the aws call answer without its result; the operation status row
    // later collects that result as completed.
    StandInBroker broker(R"({"builtin":true,"by_op":{"aws":{"act":"approval","result":{"stopped":["i-0abc"]}}}})");
    ASSERT_TRUE(broker.ready());
    const std::string approval_message =
        "Waiting for the user's Allow or Block choice. Check later with operation_id op-1.";
    // Reply ids are the row's position plus one, so a row put in the middle shifts the ids written
    // in the rows after it. Requests and replies are compared as text, so their keys stand in
    // sorted order. Job status accepts job_id as well as jobId and sends jobId either way, while
    // resume and cancel pass job_id on as given.
    const std::vector<Exchange> exchanges = {
        {"tarvik_browser", R"({"op":"snapshot"})",
         R"({"arguments":{"op":"snapshot"},"op":"browser","requestId":"<ID>","token":"<T>","tool":"tarvik_browser","v":1})",
         ""},
        {"tarvik_browser_control", R"({"op":"click","element":"e1"})",
         R"({"arguments":{"element":"e1","op":"click"},"op":"browser","requestId":"<ID>","token":"<T>","tool":"tarvik_browser_control","v":1})",
         structured_reply(2, R"({"ok":true,"op":"click","requestId":"<ID>"})", false)},
        {"tarvik_aws", R"({"connection_alias":"prod","service":"ec2","action":"StopInstances","resources":["i-0abc"]})",
         R"({"action":"StopInstances","alias":"prod","arguments":[],"op":"aws","region":"","resources":["i-0abc"],"service":"ec2","token":"<T>","v":1})",
         text_reply(3,
                    "Tarvik did not execute the query (approval_required). " + approval_message +
                        " No rows were retrieved; do not infer or fabricate results. The Allow / Block card is "
                        "waiting in Tarvik. Do not ask the user to type an approval and do not claim the operation "
                        "ran.\n" +
                        R"({"error_code":"APPROVAL_PENDING","message":)" + quote_json_string(approval_message) +
                        R"(,"status":"approval_required"})",
                    true)},
        {"tarvik_operation_status", R"({"operation_id":"op-1"})",
         R"({"op":"operation_status","operationId":"op-1","token":"<T>","v":1})",
         structured_reply(
             4,
             R"({"ok":true,"operation_id":"op-1","result":{"stopped":["i-0abc"]},"state":"completed","status":"ok"})",
             false)},
        {"tarvik_mcp", R"({"connection_alias":"tracker","tool_name":"list_issues","arguments":{"team":"ENG"}})",
         R"({"alias":"tracker","arguments":{"team":"ENG"},"label":"","op":"mcp","token":"<T>","tool":"list_issues","v":1})",
         R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"list_issues on tracker answered for arguments {\"team\":\"ENG\"}","type":"text"}]}})"},
        {"tarvik_mcp_file_upload",
         R"({"connection_alias":"drive","prepare_tool_name":"prepare_file_upload","file_path":"docs/plan.pdf","prepare_arguments":{"name":"plan.pdf"},"content_type":"application/pdf"})",
         R"({"alias":"drive","arguments":{"content_type":"application/pdf","file_path":"docs/plan.pdf","prepare_arguments":{"name":"plan.pdf"},"prepare_tool_name":"prepare_file_upload"},"label":"","op":"mcp","token":"<T>","tool":"__file_upload__","v":1})",
         R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"Uploaded docs/plan.pdf for finalize.","type":"text"}],"structuredContent":{"prepare_result":{"content_type":"application/pdf","upload_id":"up-1"}}}})"},
        {"broker_job_submit", R"({"spec":{"steps":[{"op":"query"},{"op":"ssh"}]}})",
         R"({"op":"job_submit","spec":{"steps":[{"op":"query"},{"op":"ssh"}]},"token":"<T>","v":1})",
         text_reply(7, R"({"jobId":"job-1","jobState":"submitted","ok":true,"status":"in_progress","steps":2})",
                    false)},
        {"broker_job_status", R"({"job_id":"job-1"})", R"({"jobId":"job-1","op":"job_status","token":"<T>","v":1})",
         text_reply(
             8,
             R"({"jobId":"job-1","jobState":"paused","ok":true,"pause":{"message":"Step 2 changes data; resume with approval allow_once or deny.","reason":"approval_required","step":2},"status":"paused"})",
             false)},
        {"broker_job_resume", R"({"job_id":"job-1","approval":"allow_once"})",
         R"({"approval":"allow_once","job_id":"job-1","op":"job_resume","token":"<T>","v":1})",
         text_reply(9, R"({"jobId":"job-1","jobState":"running","ok":true,"status":"in_progress"})", false)},
        {"broker_job_status", R"({"jobId":"job-1"})", R"({"jobId":"job-1","op":"job_status","token":"<T>","v":1})",
         text_reply(
             10,
             R"({"jobId":"job-1","jobState":"done","ok":true,"results":[{"status":"ok","step":1},{"status":"ok","step":2}],"status":"ok"})",
             false)},
        {"broker_job_cancel", R"({"job_id":"job-404"})",
         R"({"job_id":"job-404","op":"job_cancel","token":"<T>","v":1})",
         text_reply(
             11,
             R"({"error_code":"JOB_NOT_FOUND","jobId":"job-404","message":"No Broker job has this id.","ok":false,"status":"not_found"})",
             true)},
        {"broker_capabilities_list", "{}", R"({"op":"capabilities_list","token":"<T>","v":1})",
         text_reply(
             12,
             R"({"capabilities":[{"kind":"core","name":"query"},{"kind":"core","name":"ssh"},{"kind":"operational","name":"aws"},{"kind":"operational","name":"browser"},{"kind":"operational","name":"mcp"},{"kind":"plugin","name":"secrets.resolve"}],"ok":true})",
             false)},
    };
    std::string input;
    for (std::size_t i = 0; i < exchanges.size(); ++i)
        input += call_line(static_cast<int>(i + 1), exchanges[i].tool, exchanges[i].arguments);
    const RunResult r = run_broker(input, {{"TARVIK_BROKER_TOKEN", broker.token()}});
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = output_lines(r.out);
    // Ends the test on a wrong count, since the loop and the snapshot checks below index into
    // lines.
    ASSERT_EQ(lines.size(), exchanges.size()) << r.out;

    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const Exchange& e = exchanges[i];
        // Requests are read in the order their connections finished, so row i is matched with the
        // i-th request. The "(none)" makes a timeout show up as a readable mismatch.
        const std::string request = broker.next_request().value_or("(none)");
        std::string request_id = "(no id)";
        // The browser request id is not known beforehand. It is taken from the request here and
        // put into the expected reply below, which proves that both carry the same one. The added
        // line feed is the end of the request line.
        EXPECT_EQ(mask_request_id(request, &request_id), replace_all(e.request, "<T>", broker.token()) + "\n")
            << e.tool;
        if (!e.reply.empty()) {
            EXPECT_EQ(lines[i], replace_all(e.reply, "<ID>", request_id)) << e.tool;
        }
    }

    // The screenshot: a real PNG, only in the image item; the structured
    // content says that it is there.
    const JsonValue snapshot = parse_json(lines[0]).get("result");
    EXPECT_FALSE(snapshot.contains("isError"));
    // Item 0 is the text and item 1 the image.
    ASSERT_EQ(snapshot.get("content").size(), 2u) << lines[0];
    const JsonValue& image = snapshot.get("content").at(1);
    EXPECT_EQ(image.get("type").as_string(), "image");
    EXPECT_EQ(image.get("mimeType").as_string(), "image/png");
    const std::string png = decode_base64(image.get("data").as_string());
    // Guards the slices below: on shorter data substr could throw, and size() - 12 could wrap
    // around.
    ASSERT_GT(png.size(), 60u);
    // Lengths are given because the literals further down contain NUL bytes, at which a plain C
    // string would end.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // In a PNG the header chunk's type stands at byte 12, followed by width and height as four
    // big-endian bytes each: 0x40 by 0x28 is 64 by 40 pixels.
    EXPECT_EQ(png.substr(12, 12), std::string("IHDR\0\0\0\x40\0\0\0\x28", 12));
    // The closing chunk has length zero, its type and a checksum, so finding these 12 bytes at the
    // end shows that the data was not cut short.
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    EXPECT_EQ(dump(snapshot.get("structuredContent").get("image")), R"({"available":true,"mimeType":"image/png"})");
    // The encoded picture must not be repeated in the text item, where it would reach the agent a
    // second time as plain characters.
    EXPECT_EQ(snapshot.get("content").at(0).get("text").as_string().find(image.get("data").as_string()),
              std::string::npos);
}

TEST(ForwardedProcess, MisbehavingBrokerRepliesReachTheAgentAsFailures) {
    // The seven entries answer the seven calls below in order, so the two lists have to stay
    // aligned. The \n inside these raw strings is a JSON escape that becomes a line feed when the
    // script is parsed.
    StandInBroker broker(R"({"sequence":[{"act":"mcp_refused"},{"act":"mcp_malformed"},{"raw":"<html>\n"},
        {"raw":"oops\n"},{"act":"operation_status"},{"raw":"[]\n"},{"raw":"\n"}]})");
    ASSERT_TRUE(broker.ready());
    const std::string mcp = R"({"connection_alias":"tracker","tool_name":"delete_issue","arguments":{"id":1}})";
    // Three connector calls meet a refusal, a result of the wrong kind and a line that is not
    // JSON. Two status calls follow, the second with a numeric id, then two browser calls that get
    // an array and an empty line.
    const RunResult r = run_broker(
        call_line(1, "tarvik_mcp", mcp) + call_line(2, "tarvik_mcp", mcp) + call_line(3, "tarvik_mcp", mcp) +
            call_line(4, "tarvik_operation_status", R"({"operation_id":"op-7"})") +
            call_line(5, "tarvik_operation_status", R"({"operation_id":7})") +
            call_line(6, "tarvik_browser", R"({"op":"list"})") + call_line(7, "tarvik_browser", R"({"op":"list"})"),
        {{"TARVIK_BROKER_TOKEN", broker.token()}});
    // Comparing the whole vector also checks the number and order of replies, so one bad Broker
    // answer must not stop the calls after it. The unreadable status for op-7 is reported with
    // may_have_started true, as it leaves open whether the operation ran. The numeric id 7 comes
    // back as the text "7". For the browser, an array counts as an invalid response but an empty
    // line as no response.
    EXPECT_EQ(
        output_lines(r.out),
        (std::vector<std::string>{
            structured_reply(
                1,
                R"({"error_code":"MCP_TOOL_BLOCKED","message":"This connector tool is not enabled for agents.","ok":false,"status":"policy_blocked"})",
                true),
            // ok true but no result object: shown whole, as a failure.
            structured_reply(2, R"({"ok":true,"result":"done"})", true),
            text_reply(3, "Tarvik received a malformed MCP broker response.", true),
            structured_reply(
                4,
                R"({"error_code":"MALFORMED_OPERATION_STATUS","may_have_started":true,"message":"Tarvik returned malformed operation status.","ok":false,"operation_id":"op-7","retryable":true,"status":"upstream_error"})",
                true),
            structured_reply(
                5,
                R"({"error_code":"OPERATION_NOT_FOUND","message":"No retained operation has this id.","ok":false,"operation_id":"7","status":"not_found"})",
                true),
            text_reply(6, "Browser returned an invalid response.", true),
            text_reply(7, "The Tarvik browser bridge did not respond.", true),
        }));
}

TEST(ForwardedProcess, WorkspaceOnlyModeListsFiveOfTheThirteenForwardedTools) {
    // The order matters twice: it is the order in which the tools are expected in the listing, and
    // the first five are the ones that remain in workspace-only mode. A new forwarded tool has to
    // be placed with both in mind.
    const std::vector<std::string> forwarded = {
        "tarvik_browser",          "tarvik_browser_control", "tarvik_query",      "tarvik_mcp",
        "tarvik_operation_status", "tarvik_mcp_file_upload", "tarvik_ssh",        "tarvik_aws",
        "broker_job_submit",       "broker_job_status",      "broker_job_cancel", "broker_job_resume",
        "broker_capabilities_list"};
    const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                             "\n";
    for (const bool workspace_only : {false, true}) {
        // The mode is passed in the environment, so each pass starts a process of its own.
        const RunResult r =
            run_broker(list, {{"TARVIK_BROKER_TOKEN", "t"}, {"TARVIK_WORKSPACE_ONLY", workspace_only ? "1" : "0"}});
        std::vector<std::string> listed;
        // Kept in a named variable because get returns references into it, which the loop goes on
        // using.
        const JsonValue reply = parse_json(r.out);
        for (const JsonValue& t : reply.get("result").get("tools").elements()) {
            const std::string name = t.get("name").as_string();
            // Tools outside the list are passed over, so adding one that is not forwarded leaves
            // this test alone. Matches keep the order of the reply.
            if (std::find(forwarded.begin(), forwarded.end(), name) != forwarded.end()) listed.push_back(name);
        }
        EXPECT_EQ(listed,
                  workspace_only ? std::vector<std::string>(forwarded.begin(), forwarded.begin() + 5) : forwarded)
            << workspace_only;
    }
}
