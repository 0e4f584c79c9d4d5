// Every way the two programs stop, seen from outside with standard error
// kept apart: tarvik-broker never writes a word on standard error and
// nothing on standard output beyond its replies, whatever the exit code (a
// desktop application or an agent may treat any text there as a failure or
// as protocol); the sidecar writes only its one stop line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvik/platform/process.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Streams {
    bool started = false;
    int code = -1;
    std::string out;
    std::string err;
};

struct Start {
    std::vector<std::string> args;
    Env env;
    std::string input;
    platform::ChildStream in = platform::ChildStream::Pipe;
    platform::ChildStream out = platform::ChildStream::Pipe;
};

// Runs a built program with its standard error on a pipe of its own, read
// on a thread beside standard output so that neither can fill up and stall.
Streams run(const std::string& program, const Start& start) {
    Streams s;
    platform::SpawnOptions spawn;
    spawn.program = built_program(program);
    spawn.args = start.args;
    for (const char* name : {"TARVIK_SSH_ASKPASS_MODE", "TARVIK_SSH_PASSPHRASE", "TARVIK_BROKER_TOKEN",
                             "TARVIK_WORKSPACE_ONLY", "TARVIK_WORKSPACE_SCOPE_FILE", "TARVIK_WORKSPACE_ROOTS",
                             "TARVIK_SECRET_INPUT_HANDLE", "TARVIK_SECRET_OUTPUT_HANDLE"})
        spawn.env.emplace_back(name, std::nullopt);
    for (const auto& e : start.env)
        spawn.env.push_back(e);
    spawn.in = start.in;
    spawn.out = start.out;
    spawn.err = platform::ChildStream::Pipe;
    platform::ChildProcess child;
    if (!child.start(spawn)) return s;
    s.started = true;
    std::thread writer([&] {
        if (start.in != platform::ChildStream::Pipe) return;
        // A child that stops early makes this write fail; that is expected.
        if (!start.input.empty()) child.write_input(start.input.data(), start.input.size());
        child.close_input();
    });
    std::thread errors([&] {
        char buf[4096];
        for (std::int64_t n; (n = child.read_error(buf, sizeof buf)) > 0;)
            s.err.append(buf, static_cast<std::size_t>(n));
    });
    if (start.out == platform::ChildStream::Pipe) {
        char buf[65536];
        for (std::int64_t n; (n = child.read_output(buf, sizeof buf)) > 0;)
            s.out.append(buf, static_cast<std::size_t>(n));
    }
    const auto code = child.wait(60000);
    if (!code) child.kill();
    errors.join();
    writer.join();
    s.code = code.value_or(-1);
    return s;
}

const std::string kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                          "\n";
const std::string kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                          "\n";

}  // namespace

TEST(QuietExits, BrokerWritesNothingButRepliesOnEveryExitPath) {
    using platform::ChildStream;
    const Env token = {{"TARVIK_BROKER_TOKEN", "t"}};
    const std::string overlong(16 * 1024 * 1024 + 1, ' ');
    struct Case {
        const char* what;
        Start start;
        int code;
        std::string out;  // exact, or "*" for "the ping's reply and nothing else"
    };
    const Case cases[] = {
        {"end of input, nothing read", {{}, token, ""}, 0, ""},
        {"end of input after requests", {{}, token, kPing}, 0, "*"},
        {"end of input inside a line", {{}, token, kPing + R"({"id":3,"meth)"}, 0, "*"},
        {"standard input missing", {{}, token, "", ChildStream::Missing}, 2, ""},
        {"standard output missing", {{}, token, kPing, ChildStream::Pipe, ChildStream::Missing}, 2, ""},
        {"line over 16 MiB", {{}, token, overlong}, 3, ""},
        {"line over 16 MiB after a request", {{}, token, kPing + overlong}, 3, "*"},
        {"reply not written", {{}, token, kList, ChildStream::Pipe, ChildStream::Broken}, 4, ""},
        {"no token", {{}, {}, kList}, 5, ""},
        {"empty token", {{}, {{"TARVIK_BROKER_TOKEN", ""}}, kList}, 5, ""},
        {"token too long", {{}, {{"TARVIK_BROKER_TOKEN", std::string(256, 'x')}}, kList}, 5, ""},
        {"run by hand with --help", {{"--help"}, {}, ""}, 5, ""},
        {"askpass", {{}, {{"TARVIK_SSH_ASKPASS_MODE", "1"}, {"TARVIK_SSH_PASSPHRASE", "abc"}}, kList}, 0, "abc\n"},
        {"askpass without a passphrase", {{}, {{"TARVIK_SSH_ASKPASS_MODE", "1"}}, kList}, 1, ""},
        {"askpass, passphrase too long",
         {{}, {{"TARVIK_SSH_ASKPASS_MODE", "1"}, {"TARVIK_SSH_PASSPHRASE", std::string(4096, 'a')}}, ""},
         1,
         ""},
        {"askpass without standard output",
         {{},
          {{"TARVIK_SSH_ASKPASS_MODE", "1"}, {"TARVIK_SSH_PASSPHRASE", "abc"}},
          "",
          ChildStream::Pipe,
          ChildStream::Missing},
         1,
         ""},
        {"askpass into a closed pipe",
         {{},
          {{"TARVIK_SSH_ASKPASS_MODE", "1"}, {"TARVIK_SSH_PASSPHRASE", "abc"}},
          "",
          ChildStream::Pipe,
          ChildStream::Broken},
         1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Streams s = run("tarvik-broker", c.start);
        ASSERT_TRUE(s.started);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.err, "");
        if (c.out == "*")
            EXPECT_EQ(s.out, "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
        else
            EXPECT_EQ(s.out, c.out);
    }
}

TEST(QuietExits, SidecarWritesOnlyItsStopLine) {
    const std::string health = R"({"id":"h","type":"health"})"
                               "\n";
    struct Case {
        const char* what;
        Start start;
        int code;
        const char* err;
    };
    const Case cases[] = {
        {"end of input", {{}, {}, ""}, 0, ""},
        {"end of input after a message", {{}, {}, health}, 0, ""},
        {"line over 1 MiB", {{}, {}, health + std::string(1024 * 1024, 'x') + "\n"}, 1, "1Password sidecar stopped\n"},
        {"standard input missing", {{}, {}, "", platform::ChildStream::Missing}, 1, "1Password sidecar stopped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Streams s = run("com.tarvik.1password", c.start);
        ASSERT_TRUE(s.started);
        EXPECT_EQ(s.code, c.code);
        EXPECT_EQ(s.err, c.err);
        // Every message read is answered on one line; nothing else appears.
        const auto lines = output_lines(s.out);
        EXPECT_EQ(lines.size(), c.start.input.rfind(health, 0) == 0 ? 1u : 0u) << s.out;
        for (const auto& line : lines)
            EXPECT_EQ(line.rfind("{", 0), 0u) << line;
    }
}
