// tarvik-broker as an agent drives it, line by line while it runs, with the
// stand-in Broker answering slowly: what is answered while a call waits,
// cancellation (the Broker sees the connection go; a queued call never
// reaches it), progress, and many requests at once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/process.h"
#include "tests/bridge/standin.h"
#include "tests/e2e/rpc_lines.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// The program with pipes we write and read while it runs.
class LiveBroker {
public:
    explicit LiveBroker(const std::string& token) {
        platform::SpawnOptions s;
        s.program = built_program("tarvik-broker");
        for (const char* name : {"TARVIK_SSH_ASKPASS_MODE", "TARVIK_WORKSPACE_ONLY", "TARVIK_WORKSPACE_SCOPE_FILE",
                                 "TARVIK_WORKSPACE_ROOTS"})
            s.env.emplace_back(name, std::nullopt);
        s.env.emplace_back("TARVIK_BROKER_TOKEN", token);
        started_ = child_.start(s);
    }
    ~LiveBroker() { child_.kill(); }

    bool started() const { return started_; }
    // Writes while taking what the program answers meanwhile: a long input
    // would otherwise fill both pipes, each side waiting for the other.
    void send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const std::int64_t n = child_.write_input_some(text.data() + done, text.size() - done);
            ASSERT_GE(n, 0);
            done += static_cast<std::size_t>(n);
            if (done < text.size() && !take_output() && n == 0) platform::sleep_ms(1);
        }
    }

    // The next line written, none when nothing came in time or the output
    // ended.
    std::optional<std::string> next_line(std::uint32_t timeout_ms = 20000) {
        const std::uint64_t deadline = platform::monotonic_ms() + timeout_ms;
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            if (ended_ || platform::monotonic_ms() >= deadline) return std::nullopt;
            if (!take_output()) platform::sleep_ms(2);
        }
    }

    // Ends the input and gives every line still to come; `code` gets the
    // exit code.
    std::vector<std::string> finish(std::optional<int>& code) {
        child_.close_input();
        std::vector<std::string> lines;
        while (auto line = next_line())
            lines.push_back(*line);
        code = child_.wait(20000);
        return lines;
    }

private:
    // Whatever output is waiting, without blocking; false when none was.
    bool take_output() {
        const std::int64_t ready = child_.output_available();
        if (ready < 0) ended_ = true;
        if (ready <= 0) return false;
        std::string chunk(static_cast<std::size_t>(ready), '\0');
        const std::int64_t n = child_.read_output(chunk.data(), chunk.size());
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        pending_.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }

    platform::ChildProcess child_;
    bool started_ = false;
    bool ended_ = false;
    std::string pending_;
};

std::string query(int id, const std::string& meta = "") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{)" + meta +
           R"("name":"tarvik_query","arguments":{"connection_alias":"db","sql":"select )" + std::to_string(id) +
           R"("}}})" + "\n";
}
const std::string kAnswer = R"({"ok":true,"status":"ok"})";
std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n";
}
std::string pong(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
}
std::string cancel(int id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) +
           "}}\n";
}
std::string sql_of(const JsonValue& event) {
    return parse_json(event.get("received").as_string()).get("sql").as_string();
}

}  // namespace

TEST(CallsProcess, PingAndToolsListAreAnsweredWhileABrokerCallWaits) {
    StandInBroker broker(R"({"by_op":{"query":{"delay_ms":2500,"reply":{"ok":true,"status":"ok"}}}})");
    ASSERT_TRUE(broker.ready());
    LiveBroker agent(broker.token());
    ASSERT_TRUE(agent.started());
    agent.send(query(1));
    platform::sleep_ms(300);
    const std::uint64_t asked = platform::monotonic_ms();
    agent.send(ping(2));
    EXPECT_EQ(agent.next_line(), pong(2));
    EXPECT_LT(platform::monotonic_ms() - asked, 1000u);
    agent.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" + std::string("\n"));
    const auto list = agent.next_line();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(parse_json(*list).get("result").get("tools").size(), 21u);
    EXPECT_EQ(agent.next_line(), text_reply(1, kAnswer, false));
    std::optional<int> code;
    EXPECT_EQ(agent.finish(code), std::vector<std::string>{});
    EXPECT_EQ(code, 0);
}

// The running call, cancelled, sends nothing, and the Broker sees its
// connection close at once; a queued call cancelled never reaches the
// Broker. The end of input waits for the calls still to run.
TEST(CallsProcess, CancelledCallsSendNothingAndLeaveTheBroker) {
    StandInBroker broker(
        R"({"sequence":[{"silent":true}],"by_op":{"query":{"delay_ms":500,"reply":{"ok":true,"status":"ok"}}}})");
    ASSERT_TRUE(broker.ready());
    LiveBroker agent(broker.token());
    ASSERT_TRUE(agent.started());
    agent.send(query(1) + query(2) + query(3) + query(4));
    platform::sleep_ms(500);
    agent.send(cancel(3) + cancel(1));
    const JsonValue gone = broker.next_event(20000);
    EXPECT_EQ(sql_of(gone), "select 1");
    EXPECT_GE(gone.get("gone_ms").as_int64(-1), 0);
    EXPECT_LT(gone.get("gone_ms").as_int64(-1), 2000);
    agent.send(ping(5));
    EXPECT_EQ(agent.next_line(), pong(5));
    std::optional<int> code;
    EXPECT_EQ(agent.finish(code),
              (std::vector<std::string>{text_reply(2, kAnswer, false), text_reply(4, kAnswer, false)}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(sql_of(broker.next_event(20000)), "select 2");
    EXPECT_EQ(sql_of(broker.next_event(20000)), "select 4");
    EXPECT_TRUE(broker.next_event(300).is_null());
}

TEST(CallsProcess, ProgressWithATokenAndNoneWithout) {
    StandInBroker broker(R"({"by_op":{"query":{"delay_ms":2300,"reply":{"ok":true,"status":"ok"}}}})");
    ASSERT_TRUE(broker.ready());
    LiveBroker agent(broker.token());
    ASSERT_TRUE(agent.started());
    agent.send(query(1, R"("_meta":{"progressToken":"p-1"},)") + query(2));
    std::optional<int> code;
    std::vector<std::string> lines = agent.finish(code);
    EXPECT_EQ(code, 0);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), text_reply(2, kAnswer, false));
    lines.pop_back();
    EXPECT_EQ(lines.back(), text_reply(1, kAnswer, false));
    lines.pop_back();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(
            lines[i],
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"waiting for the Broker","progress":)" +
                std::to_string(i + 1) + R"(,"progressToken":"p-1"}})");
    }
}

// 200 requests in one write, a quarter of them Broker calls: every id
// answered once, the calls in their order, every line well-formed UTF-8.
TEST(CallsProcess, TwoHundredRequestsAtOnce) {
    StandInBroker broker(R"({"record":false,"by_op":{"query":{"reply":{"ok":true,"status":"ok","v":"\ud800"}}}})");
    ASSERT_TRUE(broker.ready());
    LiveBroker agent(broker.token());
    ASSERT_TRUE(agent.started());
    std::string input;
    std::vector<int> calls;
    for (int id = 1; id <= 200; ++id) {
        if (id % 4 == 0) {
            input += query(id);
            calls.push_back(id);
        } else if (id % 4 == 1) {
            input += ping(id);
        } else if (id % 4 == 2) {
            input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" + "\n";
        } else {
            input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"resources/list"})" + "\n";
        }
    }
    agent.send(input);
    std::optional<int> code;
    const std::vector<std::string> lines = agent.finish(code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(lines.size(), 200u);
    std::vector<int> seen(201, 0);
    std::vector<int> call_order;
    for (const std::string& line : lines) {
        EXPECT_TRUE(decodes_strictly(line)) << line;
        const std::int64_t id = parse_json(line).get("id").as_int64(0);
        ASSERT_TRUE(id >= 1 && id <= 200) << line;
        ++seen[static_cast<std::size_t>(id)];
        if (id % 4 == 0) call_order.push_back(static_cast<int>(id));
    }
    for (int id = 1; id <= 200; ++id)
        EXPECT_EQ(seen[static_cast<std::size_t>(id)], 1) << id;
    EXPECT_EQ(call_order, calls);
}
