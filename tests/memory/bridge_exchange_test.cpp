// One request on a scripted bridge: the line written, the reply found by
// its exact id among other lines, and every way the bridge can fail to
// answer, each with what the bridge gets afterwards. No process, no
// environment; time moves on the test's clock.
#include <gtest/gtest.h>

#include "broker/memory/library_bridge.h"
#include "tests/support/scripted_child.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

const std::string kRequest = R"({"id":7,"method":"library","params":{}})"
                             "\n";

struct Exchange {
    ScriptClock clock;
    JsonlDecoder decoder;
    std::string error;
    BridgeAfter after = BridgeAfter::Keep;
    std::shared_ptr<ChildRecord> record;

    JsonValue run(ChildScript script, std::uint64_t deadline = 120000, const CallControl& call = uncancelled_call(),
                  const std::string& line = kRequest) {
        ScriptedChild child(std::move(script), &clock);
        record = child.record();
        return exchange_with_bridge(child, decoder, line, 7, clock.callable(), deadline, call, error, after);
    }
};

// A bridge that answers each request with these lines.
ChildScript answering(std::vector<std::string> lines) {
    ChildScript script;
    script.never_exits = true;
    script.reply = [lines](const std::string&) {
        std::string out;
        for (const std::string& l : lines)
            out += l + "\n";
        return out;
    };
    return script;
}

TEST(BridgeExchange, ReplyIsTheLineWithExactlyThisId) {
    Exchange e;
    const JsonValue result = e.run(answering({
        "VORLEN bridge ready",                                // a banner
        R"({"id":6,"ok":true,"result":{"late":true}})",       // an earlier request's reply
        R"({"id":7.0,"ok":true,"result":{"wrong":1}})",       // not the integer 7
        R"({"id":"7","ok":true,"result":{"wrong":2}})",       // not a number
        R"({"id":7,"ok":true,"result":{"hits":[1,2]}})",      // the reply
        R"({"id":7,"ok":false,"error":"too late to count"})"  // after the reply
    }));
    EXPECT_EQ(dump(result), R"({"hits":[1,2]})");
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.after, BridgeAfter::Keep);
    EXPECT_EQ(e.record->written(), kRequest);
    EXPECT_EQ(e.record->kills, 0);
}

TEST(BridgeExchange, ErrorReplies) {
    const struct {
        const char* reply;
        const char* error;
    } cases[] = {
        {R"({"id":7,"ok":false,"error":"unknown method: library"})", "unknown method: library"},
        {R"({"id":7,"ok":false})", "bridge returned ok=false"},
        {R"({"id":7,"ok":false,"error":{"nested":1}})", "bridge error"},
    };
    for (const auto& c : cases) {
        Exchange e;
        EXPECT_TRUE(e.run(answering({c.reply})).is_null()) << c.reply;
        EXPECT_EQ(e.error, c.error) << c.reply;
        EXPECT_EQ(e.after, BridgeAfter::Keep) << c.reply;
    }
}

TEST(BridgeExchange, BridgesThatDoNotAnswer) {
    ChildScript deaf;  // takes 16 bytes of the request, never reads again
    deaf.never_exits = true;
    deaf.reads_input = false;
    deaf.input_room = 16;
    ChildScript deaf_flooding = deaf;  // ...and writes lines without end meanwhile
    deaf_flooding.flood = "noise\n";
    ChildScript unbroken = deaf;  // ...writes without a line feed, ever
    unbroken.flood = "x";
    ChildScript silent;  // reads it all and says nothing
    silent.never_exits = true;
    ChildScript gone;  // a start-up failure: one line, then its exit
    gone.chunks = {{0, "Traceback: no module named kmq_vorlen\n", false, false}};
    gone.exit_code = 1;
    ChildScript helper_left = gone;  // ...leaving a helper holding its pipes
    helper_left.holds_pipes = true;
    ChildScript replied_then_exited;  // its reply is in the pipe when it exits
    replied_then_exited.chunks = {{5,
                                   R"({"id":7,"ok":true,"result":{"last":true}})"
                                   "\n",
                                   false, false}};
    const struct {
        const char* name;
        ChildScript script;
        std::uint64_t deadline;
        const char* error;
        BridgeAfter after;
        std::uint64_t clock_after;
    } cases[] = {
        {"never reads: half a request in, it is ended", deaf, 500, "bridge request timed out", BridgeAfter::Stop, 500},
        {"never reads and floods: drained until the deadline", deaf_flooding, 2000, "bridge request timed out",
         BridgeAfter::Stop, 2000},
        {"one endless line: the decoder's cap", unbroken, 120000, "JSONL buffer overflow", BridgeAfter::Keep, 4097},
        {"never answers: kept for the next request", silent, 120000, "bridge request timed out", BridgeAfter::Keep,
         120000},
        {"exits without a reply", gone, 120000, "bridge process exited", BridgeAfter::Exited, 0},
        {"exits, a helper holding its pipes", helper_left, 120000, "bridge process exited", BridgeAfter::Exited, 0},
        {"replies, then exits", replied_then_exited, 120000, "", BridgeAfter::Keep, 5},
    };
    for (const auto& c : cases) {
        Exchange e;
        const JsonValue result = e.run(c.script, c.deadline);
        EXPECT_EQ(e.error, c.error) << c.name;
        EXPECT_EQ(e.after, c.after) << c.name;
        EXPECT_EQ(result.is_null(), *c.error != '\0') << c.name;
        EXPECT_EQ(e.clock.now(), c.clock_after) << c.name;
        EXPECT_FALSE(e.record->blocked_forever) << c.name;
        EXPECT_EQ(e.record->kills, 0) << c.name << ": ending it is the bridge owner's";
    }
}

TEST(BridgeExchange, CancelledCallEndsTheBridge) {
    for (const bool while_writing : {true, false}) {
        ChildScript script;
        script.never_exits = true;
        script.reads_input = !while_writing;
        script.input_room = 0;
        CallControl call;
        int told = 0;
        call.waiting = [&](std::string_view what) {
            EXPECT_EQ(what, "waiting for the Memory bridge");
            if (++told == 4) call.cancel();
        };
        Exchange e;
        EXPECT_TRUE(e.run(script, 120000, call).is_null());
        EXPECT_EQ(e.error, "bridge request cancelled") << while_writing;
        EXPECT_EQ(e.after, BridgeAfter::Stop) << while_writing;
        EXPECT_EQ(e.record->kills, 1) << while_writing;
        EXPECT_LE(e.clock.now(), 5 * kCallWaitSliceMs) << while_writing;
    }
}

}  // namespace
