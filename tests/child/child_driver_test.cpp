// The child driver on scripted children: no real process, no environment,
// and time only moves on the test's clock.
#include "tarvik/platform/child_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scripted_child.h"

namespace tarvikapp {
namespace {

using platform::ChildDriver;
using platform::DriveEnd;
using testing::ChildScript;
using testing::ScriptClock;
using testing::ScriptedChild;

// Stream bits: joined with | they name the set of pipes to read, and singly they tell a sink which
// pipe its bytes came from.
constexpr unsigned kOut = platform::kChildOutput;
constexpr unsigned kErr = platform::kChildError;

// The driver takes its time from the test's clock, so a deadline of 1000 is met when that clock
// reads 1000, with no real waiting. Without a call, there is no cancellation to notice.
platform::DriveOptions options(ScriptClock& clock, std::uint64_t deadline, const CallControl* call = nullptr) {
    platform::DriveOptions o;
    o.now = clock.callable();
    o.deadline_ms = deadline;
    o.call = call;
    o.waiting_for = "waiting for the child";
    return o;
}

// Keeps what each pipe gave.
struct Collected {
    std::string out, err;
    ChildDriver::Sink sink() {
        // The sink holds a pointer to this object, so the object must outlive each drive that uses
        // it. Bytes are appended, so one object passed to several drives gathers them all in
        // order.
        return [this](unsigned from, std::string_view bytes) {
            (from == kOut ? out : err).append(bytes);
            // True asks for more; false would end the drive early.
            return true;
        };
    }
};

// The last member marks a failed read; a script that needs one builds its Chunk directly.
ChildScript::Chunk chunk(std::uint64_t at, std::string bytes, bool to_error = false) {
    return ChildScript::Chunk{at, std::move(bytes), to_error, false};
}

TEST(ChildDriver, CollectsUntilItsConditionHolds) {
    struct Case {
        const char* name;
        ChildScript script;
        unsigned streams, until;
        DriveEnd end;
        std::string out, err;
        std::uint64_t clock_after;  // where the wait ended
    };
    ChildScript helper;  // exits at 20 while a helper keeps its pipes open
    // The "de" chunk arrives at the very moment of the exit, so stopping on the exit without a
    // last read would lose it and leave "abc".
    helper.chunks = {chunk(10, "abc"), chunk(20, "de"), chunk(15, "!", true)};
    helper.holds_pipes = true;
    ChildScript late_exit;  // writes at 30, exits at 400
    late_exit.chunks = {chunk(30, "x")};
    // The quiet from 30 to 400 must not pass for the end of the pipe: the case expects the clock
    // at 400, not 30.
    late_exit.exit_at_ms = 400;
    ChildScript failing;
    // The read fails at 6, so the chunk due at 7 must stay unread: the case expects "ok" and a
    // clock of 6.
    failing.chunks = {chunk(5, "ok"), ChildScript::Chunk{6, "", false, true}, chunk(7, "never")};
    const Case cases[] = {
        {"exit reads what waits, then stops though the pipes stay open", helper, kOut | kErr, platform::kUntilExit,
         DriveEnd::Done, "abcde", "!", 20},
        {"the same child read to the pipes' end meets the deadline", helper, kOut | kErr, platform::kUntilStreamsEnd,
         DriveEnd::Deadline, "abcde", "!", 1000},
        {"pipes end when the exit closes them", late_exit, kOut, platform::kUntilStreamsEnd, DriveEnd::Done, "x", "",
         400},
        {"a failed read is a failure, not the end", failing, kOut, platform::kUntilExit, DriveEnd::Failed, "ok", "", 6},
    };
    for (const Case& c : cases) {
        ScriptClock clock;
        ScriptedChild child(c.script, &clock);
        ChildDriver driver(child, options(clock, 1000));
        Collected got;
        EXPECT_EQ(driver.collect(c.streams, c.until, got.sink()), c.end) << c.name;
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
        // Time moves only while the driver waits, so the clock now shows the moment at which
        // collect gave up or finished.
        EXPECT_EQ(clock.now(), c.clock_after) << c.name;
        EXPECT_FALSE(child.record()->blocked_forever) << c.name;
        // This holds for the deadline and the failed read too: neither ends the child.
        EXPECT_EQ(child.record()->kills, 0) << c.name;
    }
}

TEST(ChildDriver, SinkStopsCollectingAtOnce) {
    ScriptClock clock;
    ChildScript script;
    script.flood = "line\n";
    ScriptedChild child(script, &clock);
    // With an endless flood and no deadline, only the sink's false can end this collect.
    ChildDriver driver(child, options(clock, platform::kNoDeadline));
    std::size_t seen = 0;
    const auto end = driver.collect(kOut, platform::kUntilStreamsEnd, [&](unsigned, std::string_view bytes) {
        seen += bytes.size();
        return seen < 200000;
    });
    EXPECT_EQ(end, DriveEnd::Done);
    // Done alone could also mean that the pipes ended; stopped() tells that the sink ended it.
    EXPECT_TRUE(driver.stopped());
    // Equal counts show that nothing was read after the sink said stop, and that no bytes read
    // before it were lost.
    EXPECT_EQ(seen, child.record()->flooded.load());
    EXPECT_GE(seen, 200000u);
}

TEST(ChildDriver, WritesWhileDrainingAChildThatDoesNotRead) {
    // It takes a pipe's worth, then writes without end and never reads
    // again: the write meets the deadline instead of a deadlock.
    ScriptClock clock;
    ChildScript script;
    script.reads_input = false;
    script.input_room = 4096;
    script.flood = "noise\n";
    ScriptedChild child(script, &clock);
    ChildDriver driver(child, options(clock, 2000));
    // Far more than the 4096 bytes the child takes, so 95904 bytes remain unsent and the write
    // cannot complete.
    const std::string request(100000, 'r');
    std::size_t drained = 0;
    const auto end = driver.write(request, kOut, [&](unsigned, std::string_view bytes) {
        drained += bytes.size();
        return true;
    });
    EXPECT_EQ(end, DriveEnd::Deadline);
    EXPECT_EQ(driver.sent(), 4096u);
    EXPECT_TRUE(child.record()->written() == request.substr(0, 4096));
    EXPECT_GT(drained, 0u);
    EXPECT_EQ(clock.now(), 2000u);
    EXPECT_EQ(child.record()->kills, 0) << "a deadline leaves the child to its caller";
}

TEST(ChildDriver, WriteToAChildThatHasExitedSaysSo) {
    ScriptClock clock;
    ChildScript script;
    script.exit_code = 3;
    script.chunks = {chunk(0, "bye\n")};
    ScriptedChild child(script, &clock);
    ChildDriver driver(child, options(clock, 1000));
    Collected got;
    // A refused write still returns Done, so a caller has to ask input_refused() to learn that the
    // request was not taken.
    EXPECT_EQ(driver.write("request\n", kOut, got.sink()), DriveEnd::Done);
    EXPECT_TRUE(driver.input_refused());
    // The assertion ends the test before an absent exit code would be dereferenced.
    ASSERT_TRUE(driver.exit_code());
    EXPECT_EQ(*driver.exit_code(), 3);
    // What it wrote before it went is still there to read.
    EXPECT_EQ(driver.collect(kOut, platform::kUntilExit, got.sink()), DriveEnd::Done);
    // Both drives share one sink, so this holds whether the bytes were drained during the write or
    // by the collect.
    EXPECT_EQ(got.out, "bye\n");
}

TEST(ChildDriver, RequestAndReply) {
    ScriptClock clock;
    ChildScript script;
    script.never_exits = true;
    script.reply = [](const std::string& line) { return "echo:" + line + "\n"; };
    ScriptedChild child(script, &clock);
    ChildDriver driver(child, options(clock, 5000));
    std::string got;
    // The search covers everything gathered so far, not just the new bytes, so a reply split over
    // several reads, or begun during the write, is still recognised.
    auto until_line = [&](unsigned, std::string_view bytes) {
        got.append(bytes);
        return got.find('\n') == std::string::npos;
    };
    EXPECT_EQ(driver.write("ping\n", kOut, until_line), DriveEnd::Done);
    // The child stays alive, so neither condition is expected to come true; the line feed ends the
    // wait through the sink, well before the deadline at 5000.
    EXPECT_EQ(driver.collect(kOut, platform::kUntilStreamsEnd | platform::kUntilExit, until_line), DriveEnd::Done);
    EXPECT_EQ(got, "echo:ping\n");
    EXPECT_EQ(child.record()->written(), "ping\n");
}

TEST(ChildDriver, CancelledWaitEndsTheChild) {
    // The call is cancelled while the driver waits on a quiet child: the
    // flag is looked at, and the call told it is waiting, every slice.
    ScriptClock clock;
    ChildScript script;
    script.never_exits = true;
    ScriptedChild child(script, &clock);
    CallControl call;
    std::vector<std::uint64_t> told;
    call.waiting = [&](std::string_view what) {
        EXPECT_EQ(what, "waiting for the child");
        told.push_back(clock.now());
        // The fifth notice cancels from inside the wait itself, so no second thread is needed and
        // the moment is exact.
        if (told.size() == 5) call.cancel();
    };
    ChildDriver driver(child, options(clock, 60000, &call));
    Collected got;
    EXPECT_EQ(driver.collect(kOut, platform::kUntilExit, got.sink()), DriveEnd::Cancelled);
    // Unlike a deadline, a cancel makes the driver kill the child, and just once.
    EXPECT_EQ(child.record()->kills, 1);
    ASSERT_EQ(told.size(), 5u);
    for (std::size_t i = 0; i < told.size(); ++i)
        EXPECT_EQ(told[i], (i + 1) * kCallWaitSliceMs);
    EXPECT_LE(clock.now(), told.back() + kCallWaitSliceMs) << "seen within one slice of the cancel";
    // Cancelled before a write: nothing is sent.
    ScriptedChild second(script, &clock);
    ChildScript deaf = script;
    deaf.reads_input = false;
    // With no room at all, not even a first piece of the request could slip into the pipe.
    deaf.input_room = 0;
    ScriptedChild third(deaf, &clock);
    // The call was cancelled above and stays so, which makes this write start out cancelled.
    ChildDriver writer(third, options(clock, 60000, &call));
    EXPECT_EQ(writer.write("request\n", kOut, got.sink()), DriveEnd::Cancelled);
    EXPECT_EQ(third.record()->kills, 1);
    EXPECT_EQ(third.record()->written(), "");
}

TEST(ChildDriver, WaitExitIsBoundedAndEndsNothing) {
    ScriptClock clock;
    ChildScript script;
    script.exit_at_ms = 7000;
    script.exit_code = 4;
    ScriptedChild child(script, &clock);
    // The driver has no deadline of its own here, so the bound passed to wait_exit is the one that
    // counts.
    ChildDriver driver(child, options(clock, platform::kNoDeadline));
    EXPECT_EQ(driver.wait_exit(5000), DriveEnd::Deadline);
    EXPECT_EQ(clock.now(), 5000u);
    // The bound runs from the time of the call: this wait could last until 10000, but the exit at
    // 7000 ends it first.
    EXPECT_EQ(driver.wait_exit(5000), DriveEnd::Done);
    EXPECT_EQ(clock.now(), 7000u);
    ASSERT_TRUE(driver.exit_code());
    EXPECT_EQ(*driver.exit_code(), 4);
    EXPECT_EQ(child.record()->kills, 0);
}

}  // namespace
}  // namespace tarvikapp
