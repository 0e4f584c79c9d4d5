// tarvik_query and tarvik_ssh through the real tarvik-broker and the
// stand-in Broker in separate processes: the exact request line on the
// pipe, the exact reply line on standard output.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json_value.h"
#include "tarvik/platform/clock.h"
#include "tests/bridge/standin.h"
#include "tests/e2e/rpc_lines.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

// Both calls go to one tarvik-broker process, and each line is compared whole, so a renamed, added
// or reordered field fails the test.
TEST(BridgeProcess, QueryAndSshReachTheBrokerAsExactLines) {
    StandInBroker broker(R"({"by_op":{
        "query":{"reply":{"status":"ok","ok":true,"rows":[[1]],"columns":["n"]}},
        "ssh":{"reply":{"status":"policy_blocked","operation":"ssh","message":"Blocked by the host policy.","error_code":"POLICY"}}}})");
    ASSERT_TRUE(broker.ready());
    const RunResult r = run_broker(
        call_line(1, "tarvik_query", R"({"connection_alias":"db-ro","sql":"select 1 as n","operation_id":"one"})") +
            call_line(2, "tarvik_ssh", R"({"connection_alias":"web [shop]","command":"rm -r /srv/cache"})"),
        {{"TARVIK_BROKER_TOKEN", broker.token()}});
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], text_reply(1, R"({"columns":["n"],"ok":true,"rows":[[1]],"status":"ok"})", false));
    // A refusal becomes a sentence for the agent followed by the reply as JSON, in which the
    // operation field no longer appears.
    EXPECT_EQ(lines[1],
              text_reply(2,
                         "Tarvik did not start the SSH command (policy_blocked). Blocked by the host policy. "
                         "Do not infer completion or retry a mutating command automatically. Do not use "
                         "another tool or path to evade this Broker block.\n"
                         R"({"error_code":"POLICY","message":"Blocked by the host policy.","status":"policy_blocked"})",
                         true));
    // On the pipe connection_alias becomes alias and operation_id becomes label, which is empty
    // when the agent gave none, as in the second request. An SSH command travels in the sql field,
    // so op alone tells the two kinds apart.
    EXPECT_EQ(broker.next_request(), R"({"alias":"db-ro","label":"one","op":"query","sql":"select 1 as n","token":")" +
                                         broker.token() + R"(","v":1})" + "\n");
    EXPECT_EQ(broker.next_request(),
              R"({"alias":"web [shop]","label":"","op":"ssh","sql":"rm -r /srv/cache","token":")" + broker.token() +
                  R"(","v":1})" + "\n");
}

TEST(BridgeProcess, JobPollFallsBackAfterThreeUnreadableReplies) {
    // Three ways to be unreadable: an empty line, an array where an object is expected, and an
    // object with an empty status.
    StandInBroker broker(R"({"sequence":[{"raw":""},{"reply":[]},{"reply":{"status":""}}]})");
    ASSERT_TRUE(broker.ready());
    const RunResult r =
        run_broker(call_line(4, "tarvik_ssh", R"({"job_id":"job-77"})"), {{"TARVIK_BROKER_TOKEN", broker.token()}});
    // After the third bad reply the agent still gets a normal in_progress answer. It says the job
    // may have started and asks for another poll, because resubmitting could run the command
    // twice.
    EXPECT_EQ(
        output_lines(r.out),
        std::vector<std::string>{text_reply(
            4,
            R"({"jobId":"job-77","jobState":"unknown","mayHaveStarted":true,"message":"Tarvik could not read this job's current state. Poll tarvik_ssh again with the same job_id; do not resubmit the command.","nextAction":"poll_same_job","operation":"ssh","pollAfterMs":2000,"status":"in_progress","v":1})",
            false)});
    const std::string poll = R"({"jobId":"job-77","op":"job_status","token":")" + broker.token() + R"(","v":1})" + "\n";
    // Each attempt must repeat the identical status request, with the same job_id and no command
    // in it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(broker.next_request(), poll) << i;
}

TEST(BridgeProcess, UnreachableBrokerAnswersWithinTheConnectWindow) {
    // The clock runs around the whole child process, so the bound below covers its start and exit
    // as well as the wait to connect.
    const std::uint64_t t0 = platform::monotonic_ms();
    const RunResult r = run_broker(call_line(9, "tarvik_query", R"({"connection_alias":"db","sql":"select 1"})") +
                                       R"({"jsonrpc":"2.0","id":10,"method":"ping"})" + "\n",
                                   {{"TARVIK_BROKER_TOKEN", random_token()}});
    const std::uint64_t took = platform::monotonic_ms() - t0;
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // The ping is answered while the call still tries to connect.
    EXPECT_EQ(lines[0], R"({"id":10,"jsonrpc":"2.0","result":{}})");
    // The details object holds no timing, so the whole line is fixed.
    EXPECT_EQ(
        lines[1],
        text_reply(
            9,
            "Tarvik did not execute the query (transport_timeout). Tarvik transport timed out "
            "while waiting at stage pipe_connect. No rows were retrieved; do not infer or "
            "fabricate results.\n"
            R"({"error_code":"TRANSPORT_TIMEOUT","message":"Tarvik transport timed out while waiting at stage pipe_connect.","status":"transport_timeout"})",
            true));
    EXPECT_LT(took, 5000u);
}

TEST(BridgeProcess, SshIsListedOnlyOutsideWorkspaceOnlyMode) {
    // A raw literal would keep \n as two characters, so the newline that ends the request comes
    // from an ordinary literal.
    const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                             "\n";
    for (const auto& [mode, ssh_listed] : {std::pair<const char*, bool>{"0", true}, {"1", false}}) {
        // Listing the tools needs no Broker: none is started, and the token is just a placeholder.
        const RunResult r = run_broker(list, {{"TARVIK_BROKER_TOKEN", "t"}, {"TARVIK_WORKSPACE_ONLY", mode}});
        const JsonValue tools = parse_json(r.out).get("result").get("tools");
        std::vector<std::string> names;
        for (const JsonValue& t : tools.elements())
            names.push_back(t.get("name").as_string());
        // Gives the tool's position, or the size of the list when it is absent. With tarvik_query
        // alone, tarvik_ssh yields 1 against a size of 1 and so counts as not listed.
        const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
        // Checked first, because an empty or unreadable list would otherwise pass for one that
        // leaves out tarvik_ssh.
        ASSERT_LT(at("tarvik_query"), static_cast<std::ptrdiff_t>(names.size())) << mode;
        EXPECT_EQ(at("tarvik_ssh") < static_cast<std::ptrdiff_t>(names.size()), ssh_listed) << mode;
        if (ssh_listed) {
            EXPECT_GT(at("tarvik_ssh"), at("tarvik_query"));
        }
    }
}

// Malformed bytes reach neither JSON reader as they are: the agent's
// argument becomes U+FFFD in the request line to the Broker, and the
// Broker's reply becomes U+FFFD in the line to the agent. (The stand-in's
// reply carries a lone surrogate escape, one ill-formed unit and so one
// U+FFFD: a command line on Windows cannot carry raw bytes.)
TEST(BridgeProcess, BothJsonPeersReceiveValidUtf8) {
    StandInBroker broker(
        "{\"by_op\":{\"query\":{\"reply\":{\"status\":\"ok\",\"ok\":true,\"rows\":[[\"caf\\udc00\"]],"
        "\"columns\":[\"n\"]}}}}");
    ASSERT_TRUE(broker.ready());
    const RunResult r =
        run_broker(call_line(1, "tarvik_query", "{\"connection_alias\":\"db\",\"sql\":\"select 'na\xEFve' \xC0\xAF\"}"),
                   {{"TARVIK_BROKER_TOKEN", broker.token()}});
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    // A check of the encoding by itself, apart from the exact text compared next.
    EXPECT_TRUE(decodes_strictly(lines[0])) << lines[0];
    EXPECT_EQ(lines[0], text_reply(1,
                                   "{\"columns\":[\"n\"],\"ok\":true,\"rows\":[["
                                   "\"caf\xEF\xBF\xBD\"]],\"status\":\"ok\"}",
                                   false));
    // The lone EF becomes one U+FFFD, but C0 AF becomes two, since C0 can never begin a valid
    // sequence and AF is then a stray continuation byte.
    EXPECT_EQ(broker.next_request(),
              "{\"alias\":\"db\",\"label\":\"\",\"op\":\"query\",\"sql\":\"select 'na\xEF\xBF\xBDve' "
              "\xEF\xBF\xBD\xEF\xBF\xBD\",\"token\":\"" +
                  broker.token() + "\",\"v\":1}\n");
}
