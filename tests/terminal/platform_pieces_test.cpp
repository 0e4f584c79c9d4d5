// The platform pieces the transcript store stands on: telling a live
// writer from a dead one, and deleting a folder without ever deleting
// through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json_value.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/process_liveness.h"
#include "tarvik/platform/remove_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using tarvikapp::testing::TempTree;

namespace fs = std::filesystem;

TEST(ProcessLiveness, OwnAndRunningChildAreAliveNeverExistingIdsAreNot) {
    EXPECT_TRUE(platform::process_running(platform::current_process_id()));
    // Ids that no process ever had. On POSIX, 0 and values above INT_MAX
    // would name a process group or every process; Wine reuses small ids
    // at once, so a dead writer is shown with an id that never existed.
    for (std::uint32_t pid : {0u, 2147483644u, 4294967292u, 4294967295u})
        EXPECT_FALSE(platform::process_running(pid)) << pid;

    TempTree t;
    platform::ChildProcess child;
    platform::SpawnOptions s;
    s.program = tarvikapp::testing::built_program("terminal_recorder");
    s.args = {R"({"hold":true,"app_folder":)" + quote_json_string(t.text()) + "}"};
    ASSERT_TRUE(child.start(s));
    std::string ready;
    char c;
    while (child.read_output(&c, 1) == 1 && c != '\n')
        ready += c;
    const auto pid = static_cast<std::uint32_t>(parse_json(ready).get("processId").as_int64(0));
    ASSERT_NE(pid, 0u) << ready;
    EXPECT_TRUE(platform::process_running(pid));
    child.close_input();
    EXPECT_EQ(child.wait(30000), 0);
}

namespace {

// A link to `target` at `link`: a directory symbolic link, else a junction.
// False where the system cannot make either (Wine).
bool make_folder_link(const fs::path& target, const fs::path& link) {
    return platform::create_symbolic_link(target.u16string(), link.u16string(), true) ||
           platform::create_junction(target.u16string(), link.u16string());
}

}  // namespace

TEST(RemoveTree, DeletesNestedFoldersButNeverThroughALink) {
    TempTree t;
    t.file("keep/precious.txt", "mine\n");
    t.file("keep/sub/deep.txt", "also mine\n");
    t.file("doomed/a.txt");
    t.file("doomed/sub/b/c.txt");
    t.folder("doomed/empty");
    const bool links = make_folder_link(t.path("keep"), t.path("doomed/sub/to_keep")) &&
                       make_folder_link(t.path("keep"), t.path("linked_session"));
    if (links) {
        // An entry that is itself a link: only the link goes.
        EXPECT_TRUE(platform::remove_tree_no_follow(t.path("linked_session").u16string()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(t.path("linked_session"))));
    }
    EXPECT_TRUE(platform::remove_tree_no_follow(t.path("doomed").u16string()));
    EXPECT_FALSE(fs::exists(t.path("doomed")));
    EXPECT_TRUE(fs::exists(t.path("keep/precious.txt")));
    EXPECT_TRUE(fs::exists(t.path("keep/sub/deep.txt")));

    // Missing already: nothing to do, nothing left.
    EXPECT_TRUE(platform::remove_tree_no_follow(t.path("doomed").u16string()));
    EXPECT_FALSE(platform::remove_tree_no_follow(u""));
    if (!links) GTEST_SKIP() << "no folder links here; the committed fixture covers them end to end";
}
