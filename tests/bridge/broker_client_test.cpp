// The transport against a real endpoint (the stand-in Broker in its own
// process), and against a scripted channel for the branches a real pipe
// cannot be made to take on demand.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker/bridge/broker_answer.h"
#include "broker/bridge/broker_client.h"
#include "broker/bridge/transport_failure.h"
#include "core/call_control.h"
#include "core/json_value.h"
#include "tarvik/platform/clock.h"
#include "tests/bridge/standin.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;
using platform::PipeConnect;
using platform::PipeIo;

namespace {

const std::string kRequest =
    R"({"alias":"db","label":"","op":"query","operationId":"op-7","sql":"select 1","token":"t","v":1})";
// The typed request that reports kRequest's operation id.
const BrokerRequest kOperation = OperationStatusRequest{"op-7"};

// The object with elapsed_ms taken out (checked on its own), for exact comparison.
std::string without_elapsed(const std::string& text, std::int64_t* elapsed) {
    JsonValue v = parse_json(text);
    *elapsed = v.get("elapsed_ms").as_int64(-1);
    v.erase("elapsed_ms");
    return dump(v);
}

std::string failure_without_elapsed(const char* stage, bool may_have_started, const char* operation_id) {
    JsonValue o = JsonValue::object();
    o.set("error_code") = "TRANSPORT_TIMEOUT";
    o.set("may_have_started") = may_have_started;
    o.set("message") = std::string("Tarvik transport timed out while waiting at stage ") + stage + ".";
    o.set("ok") = false;
    o.set("operation_id") = operation_id;
    o.set("retryable") = !may_have_started;
    o.set("stage") = stage;
    o.set("status") = "transport_timeout";
    return dump(o);
}

// What the tools read from a reply to `as`: the reply line, "" for no
// answer, or the failure object standing for a transport failure.
std::string answer_text(BrokerReply reply, const BrokerRequest& as = kOperation) {
    return BrokerAnswer(as, std::move(reply)).text();
}

std::string exchange(const WideString& name, const std::string& request, std::uint32_t limit = 20000,
                     const BrokerRequest& as = kOperation) {
    return answer_text(BrokerClient().exchange(name, request, limit), as);
}

}  // namespace

TEST(TransportFailure, ObjectsByteForByte) {
    EXPECT_EQ(
        dump(transport_failure_object(TransportStage::PipeConnect, 104, "op-7")),
        R"({"elapsed_ms":104,"error_code":"TRANSPORT_TIMEOUT","may_have_started":false,"message":"Tarvik transport timed out while waiting at stage pipe_connect.","ok":false,"operation_id":"op-7","retryable":true,"stage":"pipe_connect","status":"transport_timeout"})");
    EXPECT_EQ(
        dump(result_too_large_object("op-7")),
        R"({"error_code":"RESULT_TOO_LARGE","max_bytes":8388608,"may_have_started":true,"message":"Tarvik retained the operation, but its result exceeds the provider transport limit. Use a narrower bounded request.","ok":false,"operation_id":"op-7","retryable":false,"stage":"broker_result_wait","status":"result_too_large"})");
}

TEST(TransportFailure, OperationIdOfTheRequest) {
    struct Case {
        const char* what;
        BrokerRequest request;
        const char* failure_id;    // transport failure: a poll's job id too
        const char* too_large_id;  // result too large: never a job id
    };
    const Case cases[] = {
        {"operation status", OperationStatusRequest{"o"}, "o", "o"},
        {"browser", BrowserRequest{"tarvik_browser", JsonValue(), "r"}, "r", "r"},
        {"browser without an id", BrowserRequest{"tarvik_browser", JsonValue(), ""}, "", ""},
        {"job poll", JobStatusRequest{"j"}, "j", ""},
        {"query: its label is no operation id", QueryRequest{"db", "select 1", "tag", false}, "", ""},
        {"job operation", JobOperationRequest{JobOperation::Cancel, parse_json(R"({"job_id":"j"})")}, "", ""},
        {"mcp", McpRequest{"c", "t", JsonValue::object()}, "", ""},
        {"aws", AwsRequest{"prod", "", "s3", "list", {}, {}}, "", ""},
        // Named as the Broker received it: malformed bytes as U+FFFD.
        {"malformed UTF-8", OperationStatusRequest{"a\xff"}, "a\xef\xbf\xbd", "a\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_operation_id(c.request, BrokerReply::Outcome::TimedOut), c.failure_id) << c.what;
        EXPECT_EQ(failure_operation_id(c.request, BrokerReply::Outcome::TooLarge), c.too_large_id) << c.what;
    }
    // Only timeouts and replies too large stand for a failure object.
    EXPECT_TRUE(failure_object(kOperation, BrokerReply::replied(R"({"ok":false})")).is_null());
    EXPECT_TRUE(failure_object(kOperation, BrokerReply::unreachable()).is_null());
}

TEST(BrokerClient, EmptyNameOrRequestGivesEmptyReplyAtOnce) {
    // Nothing waits: not the connection window, not the I/O limit. The
    // bound leaves room for a loaded machine under ASan or Wine.
    const std::uint64_t t0 = platform::monotonic_ms();
    EXPECT_EQ(BrokerClient().exchange(WideString(), kRequest, 20000).outcome, BrokerReply::Outcome::Unreachable);
    EXPECT_EQ(BrokerClient().exchange(broker_pipe_name(random_token()), "", 20000).outcome,
              BrokerReply::Outcome::Unreachable);
    EXPECT_LT(platform::monotonic_ms() - t0, 1000u);
}

TEST(BrokerClient, MissingPipeCostsThreeAttemptsAndTwoPauses) {
    const std::uint64_t t0 = platform::monotonic_ms();
    const std::string reply = exchange(broker_pipe_name(random_token()), kRequest);
    const std::uint64_t took = platform::monotonic_ms() - t0;
    std::int64_t elapsed = 0;
    EXPECT_EQ(without_elapsed(reply, &elapsed), failure_without_elapsed("pipe_connect", false, "op-7"));
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(took, 2000u);
}

TEST(BrokerClient, RoundTripSendsExactlyOneLineFeed) {
    StandInBroker broker(R"({"by_op":{"query":{"reply":{"status":"ok","rows":[[1]],"ok":true}}}})");
    ASSERT_TRUE(broker.ready());
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest), R"({"ok":true,"rows":[[1]],"status":"ok"})");
    EXPECT_EQ(broker.next_request(), kRequest + "\n");
    // A request that already ends with a line feed goes out unchanged.
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest + "\n"), R"({"ok":true,"rows":[[1]],"status":"ok"})");
    EXPECT_EQ(broker.next_request(), kRequest + "\n");
}

TEST(BrokerClient, ReplyEndsAtTheFirstLineFeedOrAtTheClose) {
    StandInBroker broker(R"({"sequence":[
        {"raw":"{\"a\":1}\n{\"b\":2}\ntrailing"},
        {"raw":"{\"status\":\"ok\",\"n\":\"no line feed\"}"},
        {"raw":""},
        {"delay_ms":100,"raw":"late but in time\n"},
        {"fill":8388607,"raw":"\n"}]})");
    ASSERT_TRUE(broker.ready());
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest), R"({"a":1})");
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest), R"({"status":"ok","n":"no line feed"})");
    // A Broker that closes without a word did receive the request.
    const BrokerReply closed = BrokerClient().exchange(broker.pipe_name(), kRequest, 20000);
    EXPECT_EQ(closed.outcome, BrokerReply::Outcome::Replied);
    EXPECT_EQ(closed.text, "");
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest), "late but in time");
    // At the cap, line feed included, the reply still counts.
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest), std::string(8388607, 'x'));
}

TEST(BrokerClient, RepliesOverTheCapAreTooLarge) {
    const std::string too_large = dump(result_too_large_object("op-7"));
    StandInBroker broker(R"({"sequence":[{"fill":8388608,"raw":"\n"},{"fill":9000000}]})");
    ASSERT_TRUE(broker.ready());
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest), too_large);  // a line feed past the cap
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest), too_large);  // no line feed at all
}

TEST(BrokerClient, SilentBrokerGivesResultWaitAfterTheLimit) {
    StandInBroker broker(R"({"by_op":{"query":{"silent":true}}})");
    ASSERT_TRUE(broker.ready());
    const std::string job_poll = R"({"jobId":"j-5","op":"query","token":"t","v":1})";
    const std::uint64_t t0 = platform::monotonic_ms();
    const std::string reply = exchange(broker.pipe_name(), job_poll, 300, JobStatusRequest{"j-5"});
    const std::uint64_t took = platform::monotonic_ms() - t0;
    std::int64_t elapsed = 0;
    EXPECT_EQ(without_elapsed(reply, &elapsed), failure_without_elapsed("broker_result_wait", true, "j-5"));
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(took, 5000u);
    // The request did arrive: the operation may be running.
    EXPECT_EQ(broker.next_request(), job_poll + "\n");
}

// A cancelled call gives its exchange up: the wait for the reply (and a
// write the Broker does not take) ends within a slice or two, the Broker
// sees the connection close, and the control heard that the call waited.
// A call cancelled before it starts never connects.
TEST(BrokerClient, CancelledCallAbandonsTheExchange) {
    const std::string big = R"({"operationId":"big","sql":")" + std::string(4 << 20, 's') + R"("})";
    StandInBroker broker(R"({"sequence":[{"silent":true},{"stall_ms":1500}],"by_op":{"query":{"reply":{"ok":true}}}})");
    ASSERT_TRUE(broker.ready());
    for (const std::string* request : {&kRequest, &big}) {
        CallControl control;
        int waits = 0;
        control.waiting = [&](std::string_view what) {
            EXPECT_EQ(what, "waiting for the Broker");
            ++waits;
        };
        std::thread canceller([&] {
            platform::sleep_ms(300);
            control.cancel();
        });
        const std::uint64_t t0 = platform::monotonic_ms();
        const BrokerReply reply = BrokerClient().exchange(broker.pipe_name(), *request, 20000, control);
        const std::uint64_t took = platform::monotonic_ms() - t0;
        canceller.join();
        EXPECT_EQ(reply.outcome, BrokerReply::Outcome::Unreachable);
        EXPECT_GE(took, 250u);
        EXPECT_LT(took, 1000u);
        EXPECT_GT(waits, 2);
        const JsonValue seen = broker.next_event(20000);
        if (request == &kRequest) {
            EXPECT_EQ(seen.get("received").as_string(), kRequest + "\n");
            EXPECT_LT(seen.get("gone_ms").as_int64(-1), 1000);
        }
    }
    CallControl cancelled;
    cancelled.cancel();
    EXPECT_EQ(BrokerClient().exchange(broker.pipe_name(), kRequest, 20000, cancelled).outcome,
              BrokerReply::Outcome::Unreachable);
    // The next connection is the next exchange's: the cancelled one never came.
    EXPECT_EQ(exchange(broker.pipe_name(), kRequest), R"({"ok":true})");
    EXPECT_EQ(broker.next_request(), kRequest + "\n");
}

TEST(BrokerClient, WriteThatCannotFinishFailsAtPipeWrite) {
    // A request far larger than the pipe's buffers, to a Broker that reads
    // nothing: the write is pending when the deadline comes, or fails when
    // the Broker hangs up.
    const std::string big = R"({"operationId":"big","sql":")" + std::string(4 << 20, 's') + R"("})";
    StandInBroker broker(R"({"sequence":[{"stall_ms":3000},{"hangup":true}]})");
    ASSERT_TRUE(broker.ready());
    for (int i = 0; i < 2; ++i) {
        std::int64_t elapsed = 0;
        EXPECT_EQ(without_elapsed(exchange(broker.pipe_name(), big, 300, OperationStatusRequest{"big"}), &elapsed),
                  failure_without_elapsed("pipe_write", false, "big"))
            << i;
        EXPECT_LT(elapsed, 5000) << i;
        broker.next_request();
    }
}

TEST(BrokerClient, BusyEndpointIsWaitedForWithinTheConnectWindow) {
    StandInBroker briefly(R"({"busy_ms":300,"by_op":{"query":{"reply":{"status":"ok"}}}})");
    ASSERT_TRUE(briefly.ready());
    EXPECT_EQ(exchange(briefly.pipe_name(), kRequest), R"({"status":"ok"})");

    StandInBroker forever(R"({"busy_ms":-1})");
    ASSERT_TRUE(forever.ready());
    const std::uint64_t t0 = platform::monotonic_ms();
    std::int64_t elapsed = 0;
    EXPECT_EQ(without_elapsed(exchange(forever.pipe_name(), kRequest), &elapsed),
              failure_without_elapsed("pipe_connect", false, "op-7"));
    EXPECT_GE(elapsed, 4900);
    EXPECT_LT(platform::monotonic_ms() - t0, 7000u);
}

namespace {

// A channel that plays back scripted outcomes and records what it was asked.
class ScriptedChannel final : public PipeChannel {
public:
    std::deque<PipeConnect> connects;
    platform::PipeIoResult write_result{PipeIo::Done, 0};
    bool write_all = true;  // Done with the full size
    std::deque<std::pair<PipeIo, std::string>> reads;

    std::vector<std::uint32_t> connect_waits;
    std::vector<std::uint64_t> connect_times;  // on the client's clock
    std::int64_t write_deadline_left = -1;
    int closes = 0;

    PipeConnect connect(const WideString&, std::uint32_t wait_ms) override {
        connect_waits.push_back(wait_ms);
        connect_times.push_back(platform::monotonic_ms());
        if (connects.empty()) return PipeConnect::Failed;
        const PipeConnect r = connects.front();
        connects.pop_front();
        return r;
    }
    platform::PipeIoResult write(const char*, std::size_t size, std::uint64_t deadline_ms,
                                 const platform::PipeKeepWaiting&) override {
        write_deadline_left = static_cast<std::int64_t>(deadline_ms - platform::monotonic_ms());
        return write_all ? platform::PipeIoResult{PipeIo::Done, size} : write_result;
    }
    platform::PipeIoResult read(char* buffer, std::size_t size, std::uint64_t,
                                const platform::PipeKeepWaiting&) override {
        if (reads.empty()) return {PipeIo::Done, 0};
        auto [status, bytes] = reads.front();
        reads.pop_front();
        EXPECT_LE(bytes.size(), size);
        bytes.copy(buffer, bytes.size());
        return {status, bytes.size()};
    }
    void close() override { ++closes; }
};

}  // namespace

TEST(BrokerClient, StageDecisionsOverAScriptedChannel) {
    const WideString name = broker_pipe_name("x");
    const std::string pipe_connect = failure_without_elapsed("pipe_connect", false, "op-7");
    const std::string pipe_write = failure_without_elapsed("pipe_write", false, "op-7");
    struct Case {
        const char* what;
        std::deque<PipeConnect> connects;
        bool write_all;
        platform::PipeIoResult write_result;
        std::deque<std::pair<PipeIo, std::string>> reads;
        std::string expected;  // failure objects without elapsed_ms
        std::size_t connect_calls;
        std::size_t pauses;  // 50 ms pauses between connection attempts
    };
    const Case cases[] = {
        {"busy three times: no pause, no fourth try",
         {PipeConnect::Busy, PipeConnect::Busy, PipeConnect::Busy},
         true,
         {},
         {},
         pipe_connect,
         3,
         0},
        {"busy twice, then in",
         {PipeConnect::Busy, PipeConnect::Busy, PipeConnect::Connected},
         true,
         {},
         {{PipeIo::Done, "r\n"}},
         "r",
         3,
         0},
        {"missing twice, then in after two pauses",
         {PipeConnect::NotFound, PipeConnect::NotFound, PipeConnect::Connected},
         true,
         {},
         {{PipeIo::Done, "r\n"}},
         "r",
         3,
         2},
        {"missing, then busy twice: attempts add up",
         {PipeConnect::NotFound, PipeConnect::Busy, PipeConnect::Busy},
         true,
         {},
         {},
         pipe_connect,
         3,
         1},
        {"any other error ends at once",
         {PipeConnect::Failed, PipeConnect::Connected},
         true,
         {},
         {},
         pipe_connect,
         1,
         0},
        {"no write event: empty reply", {PipeConnect::Connected}, false, {PipeIo::NoEvent, 0}, {}, "", 1, 0},
        {"short write", {PipeConnect::Connected}, false, {PipeIo::Done, 3}, {}, pipe_write, 1, 0},
        {"write cancelled", {PipeConnect::Connected}, false, {PipeIo::WaitEnded, 0}, {}, pipe_write, 1, 0},
        {"write refused", {PipeConnect::Connected}, false, {PipeIo::Ended, 0}, {}, pipe_write, 1, 0},
        {"no read event: what arrived so far",
         {PipeConnect::Connected},
         true,
         {},
         {{PipeIo::Done, "par"}, {PipeIo::NoEvent, ""}},
         "par",
         1,
         0},
        {"pending read failed before the deadline: not a timeout",
         {PipeConnect::Connected},
         true,
         {},
         {{PipeIo::Done, "par"}, {PipeIo::WaitEnded, ""}},
         "par",
         1,
         0},
        {"closed by the Broker",
         {PipeConnect::Connected},
         true,
         {},
         {{PipeIo::Done, "ab"}, {PipeIo::Ended, ""}},
         "ab",
         1,
         0},
        {"line feed split over reads",
         {PipeConnect::Connected},
         true,
         {},
         {{PipeIo::Done, "ab"}, {PipeIo::Done, "c\nd"}, {PipeIo::Done, "never read"}},
         "abc",
         1,
         0},
    };
    for (const Case& c : cases) {
        ScriptedChannel ch;
        ch.connects = c.connects;
        ch.write_all = c.write_all;
        ch.write_result = c.write_result;
        ch.reads = c.reads;
        const std::uint64_t t0 = platform::monotonic_ms();
        const std::string reply = answer_text(BrokerClient::exchange_over(ch, name, kRequest, 1000));
        const std::uint64_t took = platform::monotonic_ms() - t0;
        std::int64_t elapsed = 0;
        EXPECT_EQ(reply.rfind('{', 0) == 0 ? without_elapsed(reply, &elapsed) : reply, c.expected) << c.what;
        EXPECT_EQ(ch.connect_waits.size(), c.connect_calls) << c.what;
        // Pauses are told on the client's own clock: it sleeps until that
        // clock has moved on 50 ms, while nothing else between two attempts
        // takes that long. The whole exchange stays far below the I/O limit.
        std::size_t pauses = 0;
        for (std::size_t i = 1; i < ch.connect_times.size(); ++i)
            pauses += ch.connect_times[i] - ch.connect_times[i - 1] >= 50;
        EXPECT_EQ(pauses, c.pauses) << c.what;
        EXPECT_LT(took, 1000u) << c.what;
        EXPECT_GE(ch.closes, 1) << c.what;
        if (c.reads.size() > 2) {
            EXPECT_EQ(ch.reads.size(), 1u) << c.what;  // stopped at the line feed
        }
    }
}

TEST(BrokerClient, WindowsAndLimitsHandedToTheChannel) {
    ScriptedChannel ch;
    ch.connects = {PipeConnect::Connected};
    ch.reads = {{PipeIo::Done, "ok\n"}};
    EXPECT_EQ(BrokerClient::exchange_over(ch, broker_pipe_name("x"), kRequest, 0).text, "ok");
    ASSERT_EQ(ch.connect_waits.size(), 1u);
    EXPECT_LE(ch.connect_waits[0], 5000u);  // the rest of the connect window
    EXPECT_GE(ch.connect_waits[0], 4950u);
    EXPECT_LE(ch.write_deadline_left, 120000);  // a limit of 0 means 120000 ms
    EXPECT_GE(ch.write_deadline_left, 119950);
}
