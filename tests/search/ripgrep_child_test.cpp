// The ripgrep engine's collection on scripted children: the hit limit and
// the output cap stop it early without ending ripgrep, a ripgrep that goes
// on walking is reaped once it ends, and a cancelled call ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "broker/workspace/ripgrep_search.h"
#include "tarvik/platform/child_reaper.h"
#include "tests/support/scripted_child.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

std::string match(const std::string& path, int line) {
    return R"({"type":"match","data":{"path":{"text":")" + path + R"("},"line_number":)" + std::to_string(line) +
           R"(,"lines":{"text":"found\n"},"submatches":[{"start":0,"end":5}]}})"
           "\n";
}

struct Search {
    ScriptClock clock;
    std::shared_ptr<ChildRecord> record;

    JsonValue run(ChildScript script, std::int32_t max_results, const CallControl& call = uncancelled_call()) {
        auto child = std::make_unique<ScriptedChild>(std::move(script), &clock);
        record = child->record();
        return collect_ripgrep_search(std::move(child), max_results, clock.callable(), call);
    }
};

// Real time for the reaper's thread to look again.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 100 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return condition();
}

TEST(RipgrepChild, StopsEarlyWithoutEndingRipgrep) {
    struct Case {
        const char* name;
        std::string flood;
        std::int32_t max_results;
        std::int64_t count;
        bool truncated;
    };
    const Case cases[] = {
        {"hit limit", match("a.txt", 1), 3, 3, true},
        {"output cap, no hit at all", "{\"type\":\"begin\"}\n", 10, 0, false},
    };
    for (const Case& c : cases) {
        Search search;
        ChildScript script;
        script.flood = c.flood;  // it writes until its output is closed
        const JsonValue result = search.run(script, c.max_results);
        EXPECT_TRUE(result.get("ok").as_bool(false)) << c.name;
        EXPECT_EQ(result.get("count").as_int64(-1), c.count) << c.name;
        EXPECT_EQ(result.get("truncated").as_bool(false), c.truncated) << c.name;
        EXPECT_TRUE(search.record->output_closed) << c.name;
        EXPECT_EQ(search.record->kills, 0) << c.name;
        // The broken pipe ended it at once: reaped before the call returned.
        EXPECT_TRUE(search.record->released) << c.name;
        EXPECT_FALSE(search.record->ended_by_destructor) << c.name;
        if (c.count == 0) {
            EXPECT_GT(search.record->flooded.load(), kRipgrepOutputCap) << c.name;
            EXPECT_LE(search.record->flooded.load(), kRipgrepOutputCap + 65536) << c.name;
        }
    }
}

TEST(RipgrepChild, OneThatGoesOnWalkingIsReapedWhenItEnds) {
    Search search;
    ChildScript script;
    // Two hits fill the limit; its next write comes only after a long walk.
    script.chunks = {{0, match("a.txt", 1), false, false},
                     {0, match("b.txt", 2), false, false},
                     {20000, match("c.txt", 3), false, false}};
    const JsonValue result = search.run(script, 2);
    EXPECT_EQ(result.get("count").as_int64(-1), 2);
    EXPECT_EQ(search.clock.now(), 5000u) << "the call waits five seconds for it, no more";
    EXPECT_EQ(search.record->kills, 0);
    EXPECT_FALSE(search.record->destroyed) << "still walking: held until it ends";
    search.clock.advance_to(20000);  // its write meets the closed pipe
    EXPECT_TRUE(eventually([&] { return search.record->destroyed.load(); }));
    EXPECT_TRUE(search.record->released);
    EXPECT_FALSE(search.record->ended_by_destructor);
    EXPECT_EQ(search.record->kills, 0);
}

TEST(RipgrepChild, FinishedSearchAndCancelledSearch) {
    Search finished;
    ChildScript script;
    script.chunks = {{0, match("a.txt", 1), false, false}, {30, "rg: some error text\n", false, false}};
    const JsonValue result = finished.run(script, 10);
    EXPECT_EQ(result.get("count").as_int64(-1), 1);
    EXPECT_EQ(finished.clock.now(), 30u);
    EXPECT_TRUE(finished.record->released);
    EXPECT_EQ(finished.record->kills, 0);

    Search cancelled;
    ChildScript quiet;
    quiet.never_exits = true;
    CallControl call;
    int told = 0;
    call.waiting = [&](std::string_view) {
        if (++told == 3) call.cancel();
    };
    const JsonValue answer = cancelled.run(quiet, 10, call);
    EXPECT_FALSE(answer.get("ok").as_bool(true));
    EXPECT_EQ(answer.get("error").as_string(), "search cancelled");
    EXPECT_EQ(cancelled.record->kills, 1);
    EXPECT_TRUE(eventually([&] { return cancelled.record->destroyed.load(); }));
    EXPECT_FALSE(cancelled.record->ended_by_destructor);
}

}  // namespace
