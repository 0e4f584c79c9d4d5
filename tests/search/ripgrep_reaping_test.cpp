// Every ripgrep a search starts is reaped: one that ends within its call
// (finished, or stopped early by the hit limit) at once, and one that goes
// on walking after its output was closed once it ends, without holding
// the call past its five seconds. Where the system shows a process's
// children (/proc), none is left behind, dead or alive; elsewhere the
// reaper's own count shows every child was let go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "broker/workspace/ripgrep_search.h"
#include "tarvik/platform/child_reaper.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/env.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

struct Children {
    int alive = 0;
    int dead = 0;  // ended, not reaped
};

// This process's children by /proc; none when there is no /proc.
std::optional<Children> children() {
    std::ifstream self("/proc/self/stat");
    long pid = 0;
    if (!(self >> pid)) return std::nullopt;
    Children found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto paren = line.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream rest(line.substr(paren + 1));
        char state = 0;
        long parent = 0;
        if (!(rest >> state >> parent) || parent != pid) continue;
        (state == 'Z' ? found.dead : found.alive) += 1;
    }
    return found;
}

bool eventually(const std::function<bool()>& condition, int seconds) {
    for (int i = 0; i < seconds * 20 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return condition();
}

TEST(RipgrepReaping, NoneLeftAfterAHundredSearchesAndALongWalk) {
    TempTree dir;
    const auto standin = built_program("rg_standin");
    const auto target = dir.dir() / ("rg" + standin.extension().string());
    std::filesystem::copy_file(standin, target);
    const WideString rg = utf8_to_wide(utf8(target));
    WorkspaceContext context;
    context.scope = {"r"};
    context.host = &platform::system_host();
    const auto before = children();

    // Stopped at the first hit, then seven seconds more of walking.
    platform::env_set("TARVIK_RG_STANDIN_MODE", "walk");
    platform::env_set("TARVIK_RG_STANDIN_WALK_MS", "7000");
    WorkspaceSearchRequest walk;
    walk.query = "q";
    walk.max_results = 1;
    const std::uint64_t start = platform::monotonic_ms();
    const JsonValue walked = run_ripgrep_search(context, walk, rg);
    const std::uint64_t took = platform::monotonic_ms() - start;
    platform::env_unset("TARVIK_RG_STANDIN_MODE");
    platform::env_unset("TARVIK_RG_STANDIN_WALK_MS");
    EXPECT_EQ(walked.get("count").as_int64(-1), 1);
    EXPECT_LT(took, 6500u) << "the call waits five seconds for ripgrep, not for its walk";
    EXPECT_EQ(platform::children_awaiting_reaping(), 1u) << "still walking, held by the reaper";
    // /proc shows this process's children where they are its own processes
    // (not under Wine, where /proc is the emulator's): the walker is one.
    const auto walking = children();
    const bool shows_children = before && walking && walking->alive == before->alive + 1;
    if (!shows_children) std::printf("note: this system does not show our children; the reaper's count only\n");
    EXPECT_TRUE(eventually([] { return platform::children_awaiting_reaping() == 0; }, 10));
    if (shows_children) {
        const auto after = children();
        EXPECT_EQ(after->dead, before->dead) << "reaped once its walk ended";
        EXPECT_EQ(after->alive, before->alive);
    }

    for (int i = 0; i < 100; ++i) {
        WorkspaceSearchRequest request;
        request.query = "q";
        request.max_results = i % 2 == 0 ? 100 : 1;  // finished, or stopped at the first hit
        const JsonValue result = run_ripgrep_search(context, request, rg);
        const std::int64_t count = result.get("count").as_int64(-1);
        ASSERT_TRUE(i % 2 == 0 ? count > 1 : count == 1) << dump(result);
    }
    EXPECT_TRUE(eventually([] { return platform::children_awaiting_reaping() == 0; }, 10));
    if (shows_children) {
        const auto after = children();
        EXPECT_EQ(after->dead, before->dead);
        EXPECT_EQ(after->alive, before->alive);
    }
}

}  // namespace
