// tarvik_query and tarvik_ssh: catalogue entries, argument checks, the job
// poll and the reply texts, byte for byte.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "broker/bridge/broker_request.h"
#include "broker/bridge/query_reply.h"
#include "broker/bridge/query_tools.h"
#include "tests/bridge/fake_broker.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// The handler the tool table routes each tool to.
ToolResult handle(const std::string& tool, const JsonValue& arguments, const BrokerCallable& broker) {
    // Any name other than "tarvik_ssh" goes to the query handler, so spell the names in the tables
    // exactly.
    return tool == "tarvik_ssh" ? handle_ssh_tool(arguments, broker) : handle_query_tool(arguments, broker);
}

}  // namespace

// Both entries are compared as text, so member order and punctuation count along with the wording.
TEST(QueryTools, CatalogueEntriesByteForByte) {
    // The schema offers no job_id, yet the query handler accepts one and polls, as the rows below
    // show. It also does not set additionalProperties, unlike the SSH entry.
    EXPECT_EQ(
        dump(tarvik_query_entry()),
        R"({"description":"Run a read-only SQL query through Tarvik against a saved project connection. Tarvik resolves credentials from its Keyring internally, executes over SSH, enforces row and byte limits, and returns rows. Secret values are never disclosed to you.","inputSchema":{"properties":{"connection_alias":{"description":"Alias of a connection saved in Tarvik (for example vemo-hot-ro). Preserve a selected project qualifier as alias [project] when shown. The saved connection owns the SSH and database credential mapping; you cannot supply credentials, hosts, or Keyring values.","type":"string"},"operation_id":{"description":"Short human-readable tag for this call, e.g. latest-bitcoin-price.","type":"string"},"sql":{"description":"One read-only SQL statement. Statements that modify data or schema are refused unless the saved connection's policy allows them, and may wait for the user's Allow or Block choice in Tarvik.","type":"string"}},"required":["connection_alias","sql"],"type":"object"},"name":"tarvik_query"})");
    // The oneOf accepts either alias plus command or job_id alone; arguments holding all three
    // match both branches and so fail the schema. The handler does not refuse them: it takes the
    // job_id and polls.
    EXPECT_EQ(
        dump(tarvik_ssh_entry()),
        R"({"description":"Execute a shell command through a saved SSH connection alias and its selected terminal. Tarvik resolves Keyring credentials internally. Supply no credentials. Quick commands return exit status and bounded output. Longer commands return an in-progress broker job; poll this same tool with only job_id until the job reaches a final state.","inputSchema":{"additionalProperties":false,"oneOf":[{"required":["connection_alias","command"]},{"required":["job_id"]}],"properties":{"command":{"type":"string"},"connection_alias":{"description":"Saved SSH alias without #. Preserve a selected project qualifier as alias [project] when shown.","type":"string"},"job_id":{"description":"jobId returned by an earlier in-progress tarvik_ssh call.","type":"string"}},"type":"object"},"name":"tarvik_ssh"})");
}

// Each row goes through the handler once and checks three things: the text the agent reads, its
// error mark and the requests sent.
TEST(QueryTools, ArgumentsDecideWhatIsSent) {
    // 65536 is the longest sql accepted. The rows use it as is, which is sent whole, and with one
    // more "s", which is refused.
    const std::string sql_max(65536, 's');
    // The longest job_id accepted, tested in the same way: 128 characters are sent, 129 are
    // refused.
    const std::string job_max(128, 'j');
    struct Case {
        const char* tool;
        std::string arguments;  // JSON text; "" for no arguments at all
        std::string text;       // with the Broker answering {"status":"ok"}
        // Left empty for a refused call, which must not reach the Broker.
        std::vector<std::string> requests;
    };
    // Serves as both the scripted reply and the expected text. That works because an ok reply is
    // written out again as JSON, and this one has a single member and no spaces to change.
    const std::string ok = R"({"status":"ok"})";
    // Scalars are turned into text: alias 7 becomes "7", sql true becomes "true" and job_id 42
    // becomes "42". A job_id takes precedence over the other arguments and turns the call into a
    // poll. For tarvik_ssh the command travels in the request's "sql" member and an argument named
    // sql is ignored, so a missing command is reported as "sql is required". Arguments that are
    // not an object give a different refusal for each tool.
    const Case cases[] = {
        {"tarvik_query",
         R"({"connection_alias":"db","sql":"select 1","operation_id":"tag"})",
         ok,
         {R"({"alias":"db","label":"tag","op":"query","sql":"select 1","token":"T","v":1})"}},
        {"tarvik_query",
         R"({"connection_alias":7,"sql":true})",
         ok,
         {R"({"alias":"7","label":"","op":"query","sql":"true","token":"T","v":1})"}},
        {"tarvik_query", "", rejected("arguments must be an object"), {}},
        {"tarvik_query", R"("select 1")", rejected("arguments must be an object"), {}},
        {"tarvik_query", "[1]", rejected("arguments must be an object"), {}},
        {"tarvik_ssh", "", rejected("connection_alias is required"), {}},
        {"tarvik_ssh", R"("ls")", rejected("connection_alias is required"), {}},
        {"tarvik_ssh", "[1]", rejected("connection_alias is required"), {}},
        {"tarvik_query", R"({"sql":"select 1"})", rejected("connection_alias is required"), {}},
        {"tarvik_query", R"({"connection_alias":"db","sql":""})", rejected("sql is required"), {}},
        {"tarvik_query",
         R"({"connection_alias":"db","sql":")" + sql_max + R"(s"})",
         rejected("sql exceeds the allowed size"),
         {}},
        {"tarvik_query",
         R"({"connection_alias":"db","sql":")" + sql_max + R"("})",
         ok,
         {R"({"alias":"db","label":"","op":"query","sql":")" + sql_max + R"(","token":"T","v":1})"}},
        {"tarvik_query", R"({"job_id":")" + job_max + R"(j"})", rejected("job_id exceeds the allowed size"), {}},
        {"tarvik_query",
         R"({"job_id":")" + job_max + R"("})",
         ok,
         {R"({"jobId":")" + job_max + R"(","op":"job_status","token":"T","v":1})"}},
        {"tarvik_query",
         R"({"job_id":42,"sql":"select 1"})",
         ok,
         {R"({"jobId":"42","op":"job_status","token":"T","v":1})"}},
        {"tarvik_ssh",
         R"({"connection_alias":"web","command":"uptime","sql":"rm -rf /","operation_id":"up"})",
         ok,
         {R"({"alias":"web","label":"up","op":"ssh","sql":"uptime","token":"T","v":1})"}},
        {"tarvik_ssh", R"({"connection_alias":"web","sql":"uptime"})", rejected("sql is required"), {}},
        {"tarvik_ssh",
         R"({"job_id":"j-1","connection_alias":"web","command":"uptime"})",
         ok,
         {R"({"jobId":"j-1","op":"job_status","token":"T","v":1})"}},
        {"tarvik_ssh",
         R"({"connection_alias":"web","command":")" + sql_max + R"(s"})",
         rejected("sql exceeds the allowed size"),
         {}},
    };
    for (const Case& c : cases) {
        FakeBroker broker;
        // A single answer per row; a refused call leaves it in the list.
        broker.replies = {ok};
        bool is_error = false;
        // The empty string stands for a call with no arguments, so it becomes a default JsonValue
        // and is not handed to the parser.
        const JsonValue args = c.arguments.empty() ? JsonValue() : parse_json(c.arguments);
        const std::string reply = line_of(handle(c.tool, args, broker.callable()));
        // This fills in is_error for the next check. The label is cut to 80 characters because
        // some rows hold more than 65536.
        EXPECT_EQ(reply_text(reply, &is_error), c.text) << c.tool << " " << c.arguments.substr(0, 80);
        // In this table a text other than the ok reply is a refusal, so the error mark can be
        // derived from the text.
        EXPECT_EQ(is_error, c.text != ok) << c.arguments.substr(0, 80);
        EXPECT_EQ(broker.requests, c.requests) << c.tool << " " << c.arguments.substr(0, 80);
    }
}

// Follows one reply through both layers of encoding, then a second call on the same broker once
// its list is empty.
TEST(QueryTools, WholeReplyLine) {
    FakeBroker broker;
    // In this raw string \n is a backslash and an n, a JSON escape inside the cell, not a line
    // break.
    broker.replies = {R"({"status":"ok","rows":[["a\nb"]]})"};
    // The shaped reply is JSON with its members sorted, rows before status, and is then quoted as
    // a string. So the cell's \n becomes \\n and each quote gets a backslash. The string id "q1"
    // comes back as a string, and a success carries no isError member.
    EXPECT_EQ(
        tool_reply(JsonValue("q1"),
                   handle_query_tool(parse_json(R"({"connection_alias":"db","sql":"s"})"), broker.callable())),
        R"({"id":"q1","jsonrpc":"2.0","result":{"content":[{"text":"{\"rows\":[[\"a\\nb\"]],\"status\":\"ok\"}","type":"text"}]}})");
    // Must run after the call above, which used up the only answer; this one finds the Broker
    // unreachable and has to come back marked as an error.
    EXPECT_EQ(tool_reply(JsonValue(2),
                         handle_query_tool(parse_json(R"({"connection_alias":"db","sql":"s"})"), broker.callable())),
              R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":)" + quote_json_string(kUnreachable) +
                  R"(,"type":"text"}],"isError":true}})");
}

// A poll is repeated while the reply gives no usable status, up to three requests in all. After
// that the agent gets a made-up in_progress answer, not an error, so that it polls the same job
// again and does not resubmit the command.
TEST(QueryTools, JobPollRetriesOnlyWhileNoStatus) {
    // Apart from the job id the text is fixed: it names tarvik_ssh and the operation "ssh" even
    // when the poll came through tarvik_query, as the second row shows.
    const std::string fallback =
        R"({"jobId":"j-9","jobState":"unknown","mayHaveStarted":true,"message":"Tarvik could not read this job's current state. Poll tarvik_ssh again with the same job_id; do not resubmit the command.","nextAction":"poll_same_job","operation":"ssh","pollAfterMs":2000,"status":"in_progress","v":1})";
    // Each attempt must send these same bytes.
    const std::string poll = R"({"jobId":"j-9","op":"job_status","token":"T","v":1})";
    struct Case {
        const char* tool;
        // Scripted elements let a row mix reply lines with transport outcomes.
        std::deque<Scripted> replies;
        std::string text;
        bool is_error;
        // How many requests the handler may make, retries included.
        std::size_t calls;
    };
    // An unreachable Broker, an empty line, a JSON array, an empty object and an empty status all
    // count as no status. In the third row the empty line costs one attempt and "queued" ends the
    // poll at the second. In the row with three "{}" replies the fourth answer would have had a
    // status, but three attempts are the limit and it is not read. A timeout ends the poll at
    // once, whether the Broker reports it or the transport does, and both give the same text.
    const Case cases[] = {
        {"tarvik_ssh", {}, fallback, false, 3},
        {"tarvik_query", {"", "[]", R"({"status":""})"}, fallback, false, 3},
        {"tarvik_ssh", {"", R"({"status":"queued","jobId":"j-9"})"}, R"({"jobId":"j-9","status":"queued"})", false, 2},
        {"tarvik_ssh",
         {R"({"status":"completed","operation":"ssh","exit_code":0})"},
         "Tarvik did not start the SSH command (completed). Do not infer completion or retry a mutating command "
         "automatically.\n{\"status\":\"completed\"}",
         true,
         1},
        {"tarvik_ssh", {"{}", "{}", "{}", R"({"status":"ok"})"}, fallback, false, 3},
        {"tarvik_ssh",
         {R"({"ok":false,"status":"transport_timeout","error_code":"TRANSPORT_TIMEOUT","message":"Tarvik transport timed out while waiting at stage pipe_connect.","operation_id":"j-9","stage":"pipe_connect","retryable":true,"may_have_started":false,"elapsed_ms":101})"},
         "Tarvik did not execute the query (transport_timeout). Tarvik transport timed out while waiting at stage "
         "pipe_connect. No rows were retrieved; do not infer or fabricate results.\n"
         R"({"error_code":"TRANSPORT_TIMEOUT","message":"Tarvik transport timed out while waiting at stage pipe_connect.","status":"transport_timeout"})",
         true,
         1},
        // The same failure met by the transport itself: no second poll.
        {"tarvik_ssh",
         {BrokerReply::timed_out(TransportStage::PipeConnect, 101)},
         "Tarvik did not execute the query (transport_timeout). Tarvik transport timed out while waiting at stage "
         "pipe_connect. No rows were retrieved; do not infer or fabricate results.\n"
         R"({"error_code":"TRANSPORT_TIMEOUT","message":"Tarvik transport timed out while waiting at stage pipe_connect.","status":"transport_timeout"})",
         true,
         1},
    };
    for (const Case& c : cases) {
        FakeBroker broker;
        // Copied, because the fake removes answers as it gives them and the row is const.
        broker.replies = c.replies;
        bool is_error = false;
        // The job id must be the one in poll and fallback. This call also sets is_error for the
        // next check.
        EXPECT_EQ(reply_text(handle(c.tool, parse_json(R"({"job_id":"j-9"})"), broker.callable()), &is_error), c.text);
        EXPECT_EQ(is_error, c.is_error) << c.text;
        // Builds a vector of c.calls copies of poll, so a wrong count and a changed retry both
        // fail here.
        EXPECT_EQ(broker.requests, std::vector<std::string>(c.calls, poll)) << c.text;
    }
}

// Checks the shaping alone, without a handler or a broker. A failure text is built in order: a
// first sentence with the status in parentheses, the message if it is not empty, a closing
// sentence chosen by operation, a hint for some statuses, then a line break and a short JSON
// object.
TEST(QueryReply, ShapedTextsByteForByte) {
    // Starts with a space because it follows the sentence or message directly. No full stop is
    // added for a message that lacks one: "m" gives "m No rows were retrieved".
    const std::string no_rows = " No rows were retrieved; do not infer or fabricate results.";
    // Takes the place of no_rows when the reply's operation is "ssh".
    const std::string ssh_close = " Do not infer completion or retry a mutating command automatically.";
    // Expected for whatever does not parse to an object. Text after a complete object, as in the
    // fourth row, makes the whole reply unreadable.
    const std::string unreadable = "Tarvik broker returned an unreadable response. No rows were retrieved.";
    // Statuses ok, in_progress and queued return the whole reply with its members sorted. A
    // missing or null status becomes invalid_request. With operation "ssh", execution_failed,
    // timed_out and cancelled say the command did not complete; the other failures here say it did
    // not start. The JSON tail keeps just agent_status, error_code, message, requirements and
    // status. Empty strings are left out, so "message":"" disappears, but a null requirements
    // stays, and agent_status 7 is written as "7".
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", unreadable},
        {"not json", unreadable},
        {"", unreadable},
        {R"({"status":"ok"} x)", unreadable},
        {R"({"status":"ok","b":1,"a":[true]})", R"({"a":[true],"b":1,"status":"ok"})"},
        {R"({"status":"in_progress","jobId":"j"})", R"({"jobId":"j","status":"in_progress"})"},
        {R"({"status":"queued"})", R"({"status":"queued"})"},
        {"{}", "Tarvik did not execute the query (invalid_request)." + no_rows + "\n{\"status\":\"invalid_request\"}"},
        {R"({"status":null,"operation":"ssh"})",
         "Tarvik did not start the SSH command (invalid_request)." + ssh_close + "\n{\"status\":\"invalid_request\"}"},
        {R"({"status":"policy_blocked","operation":"ssh","message":"Blocked by the project policy."})",
         "Tarvik did not start the SSH command (policy_blocked). Blocked by the project policy." + ssh_close +
             " Do not use another tool or path to evade this Broker block.\n"
             R"({"message":"Blocked by the project policy.","status":"policy_blocked"})"},
        {R"({"status":"policy_blocked"})", "Tarvik did not execute the query (policy_blocked)." + no_rows +
                                               " Do not use another tool or path to evade this Broker block.\n"
                                               R"({"status":"policy_blocked"})"},
        {R"({"status":"execution_failed","operation":"ssh","error_code":"EXIT_1","agent_status":"failed","message":"","requirements":{"b":1}})",
         "Tarvik SSH command did not complete successfully (execution_failed)." + ssh_close +
             "\n"
             R"({"agent_status":"failed","error_code":"EXIT_1","requirements":{"b":1},"status":"execution_failed"})"},
        {R"({"status":"timed_out","operation":"ssh"})",
         "Tarvik SSH command did not complete successfully (timed_out)." + ssh_close + "\n{\"status\":\"timed_out\"}"},
        {R"({"status":"cancelled","operation":"ssh","requirements":null})",
         "Tarvik SSH command did not complete successfully (cancelled)." + ssh_close +
             "\n{\"requirements\":null,\"status\":\"cancelled\"}"},
        {R"({"status":"execution_failed","operation":"query"})",
         "Tarvik did not execute the query (execution_failed)." + no_rows + "\n{\"status\":\"execution_failed\"}"},
        {R"({"status":"secret_unavailable","message":"m"})",
         "Tarvik did not execute the query (secret_unavailable). m" + no_rows +
             " Ask for a $Keyring reference or an unlock. Do not ask for a raw secret value.\n"
             R"({"message":"m","status":"secret_unavailable"})"},
        {R"({"status":"keyring_locked","operation":"ssh"})",
         "Tarvik did not start the SSH command (keyring_locked)." + ssh_close +
             " Ask for a $Keyring reference or an unlock. Do not ask for a raw secret value.\n"
             R"({"status":"keyring_locked"})"},
        {R"({"status":"approval_required","error_code":"","agent_status":7})",
         "Tarvik did not execute the query (approval_required)." + no_rows +
             " The Allow / Block card is waiting in Tarvik. Do not ask the user to type an approval and do not claim "
             "the operation ran.\n"
             R"({"agent_status":"7","status":"approval_required"})"},
        {R"({"ok":false,"status":"result_too_large","error_code":"RESULT_TOO_LARGE","message":"Tarvik retained the operation, but its result exceeds the provider transport limit. Use a narrower bounded request.","operation_id":"","stage":"broker_result_wait","retryable":false,"may_have_started":true,"max_bytes":8388608})",
         "Tarvik did not execute the query (result_too_large). Tarvik retained the operation, but its result exceeds "
         "the provider transport limit. Use a narrower bounded request." +
             no_rows +
             "\n"
             R"({"error_code":"RESULT_TOO_LARGE","message":"Tarvik retained the operation, but its result exceeds the provider transport limit. Use a narrower bounded request.","status":"result_too_large"})"},
    };
    // The raw reply is the failure label, since several rows expect the same unreadable text.
    for (const auto& [reply, text] : cases)
        EXPECT_EQ(shape_query_reply(parse_json(reply)), text) << reply;
}
