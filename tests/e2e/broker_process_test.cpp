// The real tarvik-broker executable, started with pipes: modes, framing,
// replies and every exit code.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

const std::string kInit = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
const std::string kInitReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tarvik-query-broker","version":"1"}}})";

}  // namespace

TEST(BrokerProcess, AnswersInitializeListAndPingInOrder) {
    const std::string input = kInit + "\n" + R"({"jsonrpc":"2.0","id":"b","method":"tools/list"})" + "\r\n" +
                              R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
                              R"({"jsonrpc":"2.0","id":3,"method":"ping"})" + "\n";
    const RunResult r = run_broker(input);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], kInitReply);
    EXPECT_EQ(lines[1].rfind(R"({"id":"b","jsonrpc":"2.0","result":{"tools":[)", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], R"({"id":3,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(r.out.back(), '\n');
}

TEST(BrokerProcess, ErrorsAndPartialLines) {
    const std::string input = std::string("[1,2]\n") + R"({"id":2,"method":"nope"})" + "\n" +
                              R"({"id":3,"method":"tools/call","params":{"name":"nope"}})" + "\n" + kInit;
    const RunResult r = run_broker(input);
    EXPECT_EQ(r.exit_code, 0);  // the last line has no line feed and is dropped
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(lines[1], R"({"error":{"code":-32601,"message":"method not found"},"id":2,"jsonrpc":"2.0"})");
    EXPECT_EQ(lines[2], R"({"error":{"code":-32602,"message":"unknown tool"},"id":3,"jsonrpc":"2.0"})");
}

TEST(BrokerProcess, RequestSplitOverReads) {
    // Written in pieces by a child that stays open: the reply follows the
    // piece that completes the line.
    RunOptions o;
    o.env = {{"TARVIK_BROKER_TOKEN", "t"}, {"TARVIK_SSH_ASKPASS_MODE", std::nullopt}};
    platform::ChildProcess child;
    platform::SpawnOptions s;
    s.program = built_program("tarvik-broker");
    s.env = o.env;
    ASSERT_TRUE(child.start(s));
    for (const std::string& piece : {kInit.substr(0, 10), kInit.substr(10, 20), kInit.substr(30) + "\n"}) {
        ASSERT_TRUE(child.write_input(piece.data(), piece.size()));
    }
    std::string out;
    char buf[4096];
    while (out.find('\n') == std::string::npos) {
        const auto n = child.read_output(buf, sizeof buf);
        ASSERT_GT(n, 0);
        out.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(out, kInitReply + "\n");
    child.close_input();
    EXPECT_EQ(child.wait(30000), 0);
}

TEST(BrokerProcess, ExitCodes) {
    // 5: no token, even with valid input waiting; nothing is written.
    for (const std::optional<std::string>& token : {std::optional<std::string>(), std::optional<std::string>(""),
                                                    std::optional<std::string>(std::string(256, 'x'))}) {
        const RunResult r = run_broker(kInit + "\n", {{"TARVIK_BROKER_TOKEN", token}});
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_EQ(r.out, "");
    }
    // A token of 255 units still fits.
    EXPECT_EQ(run_broker(kInit + "\n", {{"TARVIK_BROKER_TOKEN", std::string(255, 'x')}}).exit_code, 0);

    // 3: a line over 16 MiB, no reply.
    const RunResult overflow = run_broker(std::string(16 * 1024 * 1024 + 1, ' '));
    EXPECT_EQ(overflow.exit_code, 3);
    EXPECT_EQ(overflow.out, "");

    // 2: a missing standard input handle.
    RunOptions missing;
    missing.in = platform::ChildStream::Missing;
    missing.env = {{"TARVIK_BROKER_TOKEN", "t"}, {"TARVIK_SSH_ASKPASS_MODE", std::nullopt}};
    EXPECT_EQ(run_program(built_program("tarvik-broker"), missing).exit_code, 2);

    // 4: standard output whose reader is gone.
    RunOptions broken;
    broken.input = kInit + "\n";
    broken.out = platform::ChildStream::Broken;
    broken.env = missing.env;
    EXPECT_EQ(run_program(built_program("tarvik-broker"), broken).exit_code, 4);

    // 0: end of input, with or without anything read.
    EXPECT_EQ(run_broker("").exit_code, 0);
}

TEST(BrokerProcess, AskpassMode) {
    struct Case {
        std::optional<std::string> mode;
        std::optional<std::string> passphrase;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {"1", "abc", 0, "abc\n"},
        {"1x", "p\xC3\xA9", 0, "p\xC3\xA9\n"},
        {"1", std::nullopt, 1, ""},
        {"1", std::string(4096, 'a'), 1, ""},
        {"1", std::string(4095, 'a'), 0, std::string(4095, 'a') + "\n"},
    };
    for (const auto& c : cases) {
        // A valid token and waiting input must not matter: askpass wins.
        const RunResult r = run_broker(kInit + "\n", {{"TARVIK_SSH_ASKPASS_MODE", c.mode},
                                                      {"TARVIK_SSH_PASSPHRASE", c.passphrase},
                                                      {"TARVIK_BROKER_TOKEN", "t"}});
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, c.out);
    }
    // Not askpass: these values fall through to the MCP loop.
    for (const char* mode : {"0", "true", " 1", "12345678"}) {
        const RunResult r = run_broker(
            kInit + "\n",
            {{"TARVIK_SSH_ASKPASS_MODE", mode}, {"TARVIK_SSH_PASSPHRASE", "abc"}, {"TARVIK_BROKER_TOKEN", "t"}});
        EXPECT_EQ(r.out, kInitReply + "\n") << mode;
    }
    // Askpass with no standard output handle.
    RunOptions o;
    o.out = platform::ChildStream::Missing;
    o.env = {{"TARVIK_SSH_ASKPASS_MODE", "1"}, {"TARVIK_SSH_PASSPHRASE", "abc"}};
    EXPECT_EQ(run_program(built_program("tarvik-broker"), o).exit_code, 1);
}
