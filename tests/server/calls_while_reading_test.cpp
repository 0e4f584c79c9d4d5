// The loop with its reader beside a running call: what is answered while
// a call waits, cancellation, progress, the bound on waiting calls, and
// how the loop ends with calls still to answer. The Broker here is a gate
// the test opens; it waits the way a real exchange does (in slices,
// watching the call's control).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker/server/call_queue.h"
#include "broker/server/mcp_loop.h"
#include "core/json_value.h"
#include "tests/e2e/rpc_lines.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;
using namespace std::chrono_literals;

namespace {

// Input the test writes while the loop reads it, and the lines the loop
// wrote, as they come.
class LiveStreams {
public:
    void send(const std::string& bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        input_ += bytes;
        changed_.notify_all();
    }
    void end() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // Writes after this many succeed fail.
    void fail_writes_after(int writes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        writes_left_ = writes;
    }

    // The next line written (without its line feed), none in time.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return output_.find('\n', taken_) != std::string::npos; })) {
            return std::nullopt;
        }
        const std::size_t nl = output_.find('\n', taken_);
        std::string line = output_.substr(taken_, nl - taken_);
        taken_ = nl + 1;
        return line;
    }
    // Every line written so far that next_line has not given.
    std::vector<std::string> rest() {
        std::vector<std::string> lines;
        while (auto line = next_line(0ms))
            lines.push_back(*line);
        return lines;
    }
    std::size_t read_offset() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return read_;
    }

    McpStreams streams() {
        McpStreams s;
        s.read = [this](char* buffer, std::size_t size) -> std::int64_t {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return ended_ || read_ < input_.size(); });
            if (read_ == input_.size()) return 0;
            const std::size_t n = std::min(size, input_.size() - read_);
            input_.copy(buffer, n, read_);
            read_ += n;
            return static_cast<std::int64_t>(n);
        };
        s.write = [this](const char* data, std::size_t size) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (writes_left_ == 0) return false;
            if (writes_left_ > 0) --writes_left_;
            output_.append(data, size);
            changed_.notify_all();
            return true;
        };
        return s;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string input_;
    std::size_t read_ = 0;
    bool ended_ = false;
    int writes_left_ = -1;
    std::string output_;
    std::size_t taken_ = 0;
};

// A Broker that answers each tarvik_query once the test opens its gate,
// and records the label of every request that reached it. Until then it
// waits in slices, tells the control it waits, and gives up when the call
// is cancelled.
class GatedBroker final : public CallContextSource {
public:
    void open() {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> reached() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return reached_;
    }
    std::vector<std::string> given_up() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return given_up_;
    }
    // Waits until `count` requests have reached the Broker.
    bool wait_reached(std::size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return reached_.size() >= count; });
    }

    bool workspace_only() const override { return false; }
    WorkspaceContext workspace(CallControl& control) const override {
        WorkspaceContext part;
        part.control = &control;
        return part;
    }
    TerminalContext terminal(CallControl& control) const override {
        TerminalContext part;
        part.control = &control;
        return part;
    }
    BridgeSearch memory(CallControl& control) const override {
        BridgeSearch part;
        part.control = &control;
        return part;
    }
    BrokerCallable broker(CallControl& control) const override {
        return [this, &control](const BrokerRequest& request) {
            const std::string label = std::get<QueryRequest>(request).label;
            std::unique_lock<std::mutex> lock(mutex_);
            reached_.push_back(label);
            changed_.notify_all();
            while (!open_) {
                if (control.cancelled()) {
                    given_up_.push_back(label);
                    return BrokerReply::unreachable();
                }
                lock.unlock();
                control.still_waiting("waiting for the Broker");
                lock.lock();
                changed_.wait_for(lock, std::chrono::milliseconds(kCallWaitSliceMs));
            }
            return BrokerReply::replied(R"({"label":")" + label + R"(","ok":true,"status":"ok"})");
        };
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
    mutable std::vector<std::string> reached_;
    mutable std::vector<std::string> given_up_;
};

// The loop on its own thread over live streams.
struct RunningLoop {
    LiveStreams io;
    GatedBroker broker;
    std::optional<int> code;
    std::thread thread;

    void start() {
        thread = std::thread([this] { code = run_mcp_loop(io.streams(), broker); });
    }
    int finish() {
        thread.join();
        return code.value_or(-1);
    }
};

std::string query(int id, const std::string& label, const std::string& meta = "") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{)" + meta +
           R"("name":"tarvik_query","arguments":{"connection_alias":"db","sql":"select 1","operation_id":")" + label +
           R"("}}})" + "\n";
}
std::string query_reply(int id, const std::string& label) {
    return text_reply(id, R"({"label":")" + label + R"(","ok":true,"status":"ok"})", false);
}
std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n";
}
std::string pong(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
}
std::string cancel(const std::string& request_id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + request_id +
           R"(,"reason":"user"}})" + "\n";
}

std::string reply_id(const std::string& line) {
    return dump(parse_json(line).get("id"));
}

}  // namespace

TEST(CallsWhileReading, OtherRequestsAreAnsweredWhileACallWaits) {
    RunningLoop loop;
    loop.start();
    loop.io.send(query(1, "slow"));
    ASSERT_TRUE(loop.broker.wait_reached(1));
    loop.io.send(ping(2) + R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" + "\n" +
                 R"({"jsonrpc":"2.0","id":4,"method":"initialize"})" + "\n" + "[1]\n" +
                 R"({"jsonrpc":"2.0","id":5,"method":"nope"})" + "\n" +
                 R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n");
    EXPECT_EQ(loop.io.next_line(), pong(2));
    const auto list = loop.io.next_line();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(parse_json(*list).get("result").get("tools").size(), 21u);
    EXPECT_EQ(reply_id(loop.io.next_line().value_or("")), "4");
    EXPECT_EQ(loop.io.next_line(), R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(loop.io.next_line(), R"({"error":{"code":-32601,"message":"method not found"},"id":5,"jsonrpc":"2.0"})");
    // The call is still waiting; nothing else was written.
    EXPECT_EQ(loop.io.next_line(100ms), std::nullopt);
    loop.broker.open();
    EXPECT_EQ(loop.io.next_line(), query_reply(1, "slow"));
    loop.io.end();
    EXPECT_EQ(loop.finish(), kExitEndOfInput);
    EXPECT_EQ(loop.io.rest(), std::vector<std::string>{});
}

// A cancelled call stops waiting and is never answered; a queued one that
// is cancelled never reaches the Broker; a cancellation for an id that is
// not waiting (finished, unknown, or of another type) changes nothing.
TEST(CallsWhileReading, CancelledCallsSendNothing) {
    RunningLoop loop;
    loop.start();
    loop.io.send(
        query(1, "running") + query(2, "queued") + query(3, "kept") +
        R"({"jsonrpc":"2.0","id":"3","method":"tools/call","params":{"name":"tarvik_query","arguments":{"connection_alias":"db","sql":"s","operation_id":"string-id"}}})" +
        "\n");
    ASSERT_TRUE(loop.broker.wait_reached(1));
    loop.io.send(cancel("2") + cancel("\"1\"") + cancel("99"));
    loop.io.send(ping(10));
    EXPECT_EQ(loop.io.next_line(), pong(10));
    loop.io.send(cancel("1"));
    // The running call gives its wait up; the next queued one starts.
    ASSERT_TRUE(loop.broker.wait_reached(2));
    EXPECT_EQ(loop.broker.given_up(), std::vector<std::string>{"running"});
    loop.broker.open();
    EXPECT_EQ(loop.io.next_line(), query_reply(3, "kept"));
    const auto last = loop.io.next_line();
    EXPECT_EQ(reply_id(last.value_or("")), "\"3\"");
    // Finished: cancelling it now is ignored.
    loop.io.send(cancel("3") + ping(11));
    EXPECT_EQ(loop.io.next_line(), pong(11));
    loop.io.end();
    EXPECT_EQ(loop.finish(), kExitEndOfInput);
    EXPECT_EQ(loop.broker.reached(), (std::vector<std::string>{"running", "kept", "string-id"}));
    EXPECT_EQ(loop.io.rest(), std::vector<std::string>{});
}

// With a progress token (a string or an integer) the waiting call is
// reported alive, with a rising count and before its reply; without one,
// or with a token of another type, nothing but the reply is written.
TEST(CallsWhileReading, ProgressOnlyForATokenAndNeverAfterTheReply) {
    struct Case {
        const char* meta;
        const char* token;  // as written in the notification; null: none
    };
    const Case cases[] = {
        {R"("_meta":{"progressToken":"tok-1"},)", R"("tok-1")"},
        {R"("_meta":{"progressToken":-42},)", "-42"},
        {"", nullptr},
        {R"("_meta":{"progressToken":1.5},)", nullptr},
        {R"("_meta":{"progressToken":null},)", nullptr},
    };
    // All at once, so the waiting is paid once.
    std::vector<std::unique_ptr<RunningLoop>> loops;
    for (const Case& c : cases) {
        loops.push_back(std::make_unique<RunningLoop>());
        loops.back()->start();
        loops.back()->io.send(query(1, "q", c.meta));
    }
    for (auto& loop : loops)
        ASSERT_TRUE(loop->broker.wait_reached(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(kProgressIntervalMs * 2 + 300));
    for (std::size_t k = 0; k < loops.size(); ++k) {
        const Case& c = cases[k];
        RunningLoop& loop = *loops[k];
        loop.broker.open();
        loop.io.end();
        EXPECT_EQ(loop.finish(), kExitEndOfInput);
        std::vector<std::string> lines = loop.io.rest();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), query_reply(1, "q")) << c.meta;
        lines.pop_back();
        if (c.token == nullptr) {
            EXPECT_EQ(lines, std::vector<std::string>{}) << c.meta;
            continue;
        }
        ASSERT_GE(lines.size(), 2u) << c.meta;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(
                lines[i],
                std::string(
                    R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"waiting for the Broker","progress":)") +
                    std::to_string(i + 1) + R"(,"progressToken":)" + c.token + "}}")
                << c.meta;
        }
    }
}

// When the queue is full, reading pauses: a ping behind the flood waits
// until calls have ended, and then every call is answered once, in order.
TEST(CallsWhileReading, AFullQueuePausesReading) {
    RunningLoop loop;
    loop.start();
    std::string flood;
    const int calls = static_cast<int>(kQueuedCallsMax) + 200;
    for (int i = 1; i <= calls; ++i)
        flood += query(i, std::to_string(i));
    flood += ping(1000);
    loop.io.send(flood);
    ASSERT_TRUE(loop.broker.wait_reached(1));
    EXPECT_EQ(loop.io.next_line(300ms), std::nullopt);
    EXPECT_LT(loop.io.read_offset(), flood.size());
    loop.broker.open();
    std::vector<std::string> call_ids;
    bool pinged = false;
    for (int i = 0; i < calls + 1; ++i) {
        const auto line = loop.io.next_line();
        ASSERT_TRUE(line.has_value()) << i;
        if (*line == pong(1000)) {
            pinged = true;
            continue;
        }
        const int expected = static_cast<int>(call_ids.size()) + 1;
        EXPECT_EQ(*line, query_reply(expected, std::to_string(expected)));
        call_ids.push_back(reply_id(*line));
    }
    EXPECT_TRUE(pinged);
    loop.io.end();
    EXPECT_EQ(loop.finish(), kExitEndOfInput);
    EXPECT_EQ(call_ids.size(), static_cast<std::size_t>(calls));
}

// How the loop ends with calls left: at the end of input (or a line too
// long) the running and the queued calls are answered first; a failed
// write ends it at once, the running call cancelled and the queued ones
// dropped.
TEST(CallsWhileReading, EndingWithCallsRunningAndQueued) {
    {
        RunningLoop loop;
        loop.start();
        loop.io.send(query(1, "a") + query(2, "b") + query(3, "c"));
        ASSERT_TRUE(loop.broker.wait_reached(1));
        loop.io.end();
        std::this_thread::sleep_for(100ms);
        loop.broker.open();
        EXPECT_EQ(loop.finish(), kExitEndOfInput);
        EXPECT_EQ(loop.io.rest(),
                  (std::vector<std::string>{query_reply(1, "a"), query_reply(2, "b"), query_reply(3, "c")}));
    }
    {
        RunningLoop loop;
        loop.start();
        loop.io.send(query(1, "a") + query(2, "b"));
        ASSERT_TRUE(loop.broker.wait_reached(1));
        loop.io.send(std::string(17u << 20, ' '));
        std::this_thread::sleep_for(100ms);
        loop.broker.open();
        EXPECT_EQ(loop.finish(), kExitLineOverflow);
        EXPECT_EQ(loop.io.rest(), (std::vector<std::string>{query_reply(1, "a"), query_reply(2, "b")}));
    }
    {
        // The agent stops reading while a call waits: the ping's reply
        // cannot be written, so the loop ends without waiting for the
        // Broker (whose gate never opens) and before the input ends.
        RunningLoop loop;
        loop.io.fail_writes_after(0);
        loop.start();
        loop.io.send(query(1, "a") + query(2, "b"));
        ASSERT_TRUE(loop.broker.wait_reached(1));
        loop.io.send(ping(3));
        EXPECT_EQ(loop.finish(), kExitWriteFailed);
        EXPECT_EQ(loop.broker.given_up(), std::vector<std::string>{"a"});
        EXPECT_EQ(loop.broker.reached(), std::vector<std::string>{"a"});
        loop.io.end();
    }
}

// Many requests at once, of every kind: each id answered exactly once,
// the tool calls in their order, every line well-formed UTF-8.
TEST(CallsWhileReading, TwoHundredRequestsAtOnce) {
    RunningLoop loop;
    loop.broker.open();
    loop.start();
    std::string input;
    std::vector<int> call_ids;
    for (int id = 1; id <= 200; ++id) {
        switch (id % 4) {
            case 0:
                input += query(id, std::to_string(id) + "\xFF");
                call_ids.push_back(id);
                break;
            case 1:
                input += ping(id);
                break;
            case 2:
                input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" + "\n";
                break;
            case 3:
                input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                         R"(,"method":"tools/call","params":{"name":"nope"}})" + "\n";
                call_ids.push_back(id);
                break;
        }
        input += R"({"jsonrpc":"2.0","method":"notifications/progress"})" + std::string("\n");
    }
    loop.io.send(input);
    loop.io.end();
    EXPECT_EQ(loop.finish(), kExitEndOfInput);
    const std::vector<std::string> lines = loop.io.rest();
    ASSERT_EQ(lines.size(), 200u);
    std::vector<int> seen(201, 0);
    std::vector<int> call_order;
    for (const std::string& line : lines) {
        EXPECT_TRUE(decodes_strictly(line)) << line;
        const JsonValue reply = parse_json(line);
        const std::int64_t id = reply.get("id").as_int64(0);
        ASSERT_TRUE(id >= 1 && id <= 200) << line;
        ++seen[static_cast<std::size_t>(id)];
        if (id % 4 == 0 || id % 4 == 3) call_order.push_back(static_cast<int>(id));
    }
    for (int id = 1; id <= 200; ++id)
        EXPECT_EQ(seen[static_cast<std::size_t>(id)], 1) << id;
    EXPECT_EQ(call_order, call_ids);
}
