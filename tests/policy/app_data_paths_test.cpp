// The data layout: path joining, the per-window folder, the layout as paths
// and the separate step that makes its directories, and the system's
// capped file reader that the policy files are read with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "broker/policy/app_data_paths.h"
#include "tarvik/platform/app_data.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/host.h"
#include "tests/policy/data_folder.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

WideString sep() {
    return WideString(1, platform::path_conventions().separator);
}

bool is_dir(const WideString& p) {
    std::error_code ec;
    return std::filesystem::is_directory(fs_path(p), ec);
}

bool exists(const WideString& p) {
    std::error_code ec;
    return std::filesystem::exists(fs_path(p), ec);
}

}  // namespace

TEST(AppDataPaths, JoinPathAddsOneSeparatorAndNormalisesNothing) {
    EXPECT_EQ(join_path(u"", u"TarvikApp"), u"TarvikApp");
    EXPECT_EQ(join_path(u"C:\\Users\\u\\AppData\\Local\\", u"TarvikApp"), u"C:\\Users\\u\\AppData\\Local\\TarvikApp");
    EXPECT_EQ(join_path(u"/home/u/", u"x"), u"/home/u/x");
    EXPECT_EQ(join_path(u"base", u"x"), u"base" + sep() + u"x");
    EXPECT_EQ(join_path(u"a//b/..", u"."), u"a//b/.." + sep() + u".");
}

TEST(AppDataPaths, WindowFolderOnlyForThirtyTwoHexDigits) {
    const WideString root = u"R";
    const WideString windows = join_path(root, u"windows");
    const struct {
        const char16_t* id;
        bool own_folder;
    } cases[] = {
        {u"0123456789abcdefABCDEF0123456789", true},   {u"0123456789abcdefABCDEF012345678", false},  // 31
        {u"0123456789abcdefABCDEF01234567890", false},                                               // 33
        {u"0123456789abcdefABCDEF012345678g", false},  {u"0123456789abcdefABCDEF01234567-9", false}, {u"", false},
    };
    for (const auto& c : cases) {
        const WideString expected = c.own_folder ? join_path(windows, c.id) : root;
        EXPECT_EQ(window_data_dir(root, c.id), expected) << wide_to_utf8(c.id);
    }
}

// The layout is paths only: working it out touches nothing, and making its
// directories is the separate step that creates them (and no files).
TEST(AppDataPaths, LayoutIsPathsOnlyAndMakingItCreatesTheDirectories) {
    TempTree base;
    const std::string id = "0123456789abcdefABCDEF0123456789";
    const AppDataPaths p = app_data_paths(base.dir().u16string(), utf8_to_wide(id));
    const WideString window = join_path(join_path(p.data_root, u"windows"), utf8_to_wide(id));

    EXPECT_EQ(p.data_root, join_path(base.dir().u16string(), u"TarvikApp"));
    EXPECT_EQ(p.window_dir, window);
    EXPECT_EQ(p.recovery_dir, join_path(window, u"recovery"));
    EXPECT_EQ(p.codex_home_dir, join_path(window, u"codex-home"));
    EXPECT_EQ(p.workspace_dir, join_path(window, u"workspace"));
    EXPECT_EQ(p.attachments_dir, join_path(window, u"attachments"));
    EXPECT_EQ(p.project_data_dir, join_path(p.data_root, u".tarvik"));
    EXPECT_EQ(p.plans_dir, join_path(p.project_data_dir, u"plans"));
    EXPECT_EQ(p.managed_policy_file, join_path(p.data_root, u"managed_policy.json"));
    EXPECT_EQ(p.local_policy_file, join_path(p.data_root, u"local_policy.json"));
    EXPECT_EQ(p.safeguard_settings_file, join_path(p.data_root, u"secret_safeguard.json"));
    EXPECT_FALSE(exists(p.data_root));

    make_app_data_directories(platform::system_host(), p);
    for (const WideString& d : {p.data_root, window, p.codex_home_dir, p.workspace_dir, p.recovery_dir,
                                p.attachments_dir, p.project_data_dir, p.plans_dir}) {
        EXPECT_TRUE(is_dir(d)) << wide_to_utf8(d);
    }
    for (const char16_t* s : {u"draft", u"backlog", u"in_queue", u"in_progress", u"done"}) {
        EXPECT_TRUE(is_dir(join_path(p.plans_dir, s))) << wide_to_utf8(s);
    }
    EXPECT_FALSE(exists(p.managed_policy_file));
    EXPECT_FALSE(exists(p.local_policy_file));
    EXPECT_FALSE(exists(p.safeguard_settings_file));
}

TEST(AppDataPaths, BadWindowIdKeepsWindowStateInTheDataRoot) {
    TempTree base;
    for (const char16_t* id : {u"0123456789abcdefABCDEF012345678", u"0123456789abcdefABCDEF012345678z", u""}) {
        const AppDataPaths p = app_data_paths(base.dir().u16string(), id);
        EXPECT_EQ(p.window_dir, p.data_root) << wide_to_utf8(id);
        EXPECT_EQ(p.recovery_dir, join_path(p.data_root, u"recovery")) << wide_to_utf8(id);
        EXPECT_EQ(p.attachments_dir, join_path(p.data_root, u"attachments"));
        make_app_data_directories(platform::system_host(), p);
        EXPECT_TRUE(is_dir(p.attachments_dir));
        EXPECT_FALSE(exists(join_path(p.data_root, u"windows")));
    }
}

// Without a known base the layout is empty, and making it creates nothing
// (least of all in the current directory).
TEST(AppDataPaths, NoBaseGivesAnEmptyLayout) {
    const AppDataPaths p = app_data_paths(u"", u"0123456789abcdefABCDEF0123456789");
    for (const WideString* field : {&p.data_root, &p.window_dir, &p.codex_home_dir, &p.workspace_dir,
                                    &p.project_data_dir, &p.plans_dir, &p.managed_policy_file, &p.local_policy_file,
                                    &p.safeguard_settings_file, &p.recovery_dir, &p.attachments_dir}) {
        EXPECT_TRUE(field->empty()) << wide_to_utf8(*field);
    }
    // A base ending in a separator gets no second one.
    EXPECT_EQ(app_data_paths(u"/base/", u"").data_root, u"/base/TarvikApp");
    EXPECT_EQ(app_data_paths(u"C:\\Local\\", u"").data_root, u"C:\\Local\\TarvikApp");
}

// The platform's lookup of the folder the server builds the layout under.
// The one test here that sets variables: the variables are what it reads.
TEST(AppDataPaths, LocalAppDataFolderFromTheEnvironmentInOrder) {
    if (windows_build()) GTEST_SKIP() << "Windows asks the shell for the known folder";
    TempTree folder;
    const std::string base = wide_to_utf8(folder.dir().u16string());
    const char* const names[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        saved[i] = platform::env_value(names[i]);

    platform::env_set("LOCALAPPDATA", base + "/");
    platform::env_set("XDG_DATA_HOME", base + "/xdg");
    EXPECT_EQ(platform::local_app_data_folder(), utf8_to_wide(base + "/"));
    platform::env_set("LOCALAPPDATA", "");
    EXPECT_EQ(platform::local_app_data_folder(), utf8_to_wide(base + "/xdg"));
    platform::env_unset("LOCALAPPDATA");
    platform::env_unset("XDG_DATA_HOME");
    platform::env_set("HOME", base + "/home");
    EXPECT_EQ(platform::local_app_data_folder(), utf8_to_wide(base + "/home/.local/share"));
    platform::env_unset("HOME");
    EXPECT_EQ(platform::local_app_data_folder(), u"");

    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            platform::env_set(names[i], *saved[i]);
        else
            platform::env_unset(names[i]);
    }
}

TEST(AppDataPaths, EnsureDirectory) {
    TempTree folder;
    EXPECT_FALSE(ensure_directory(u""));
    const WideString deep = join_path(join_path(join_path(folder.dir().u16string(), u"a"), u"b"), u"c");
    EXPECT_TRUE(ensure_directory(deep));
    EXPECT_TRUE(is_dir(deep));
    EXPECT_TRUE(ensure_directory(deep));  // existing: still true
    // A path through a regular file cannot become a directory.
    const WideString file = join_path(folder.dir().u16string(), u"f");
    DataFolder::write(file, "x");
    EXPECT_FALSE(ensure_directory(join_path(file, u"sub")));
    EXPECT_FALSE(ensure_directory(file));
}

// The system's reader of the policy and settings files, on the disk: the
// cap, and the writer that Windows keeps out.
TEST(AppDataPaths, ReadCappedHonoursTheCap) {
    using S = platform::CappedReadStatus;
    const platform::FileSystem& files = platform::system_host();
    TempTree folder;
    const WideString f = join_path(folder.dir().u16string(), u"data.bin");
    S status = S::Read;
    EXPECT_EQ(files.read_capped(f, 100, &status), "");
    EXPECT_EQ(status, S::Missing);
    EXPECT_EQ(files.read_capped(join_path(f, u"below"), 100, &status), "");
    EXPECT_EQ(status, S::Missing);
    EXPECT_EQ(files.read_capped(u"", 100, &status), "");
    EXPECT_EQ(status, S::Missing);
    DataFolder::write(f, "");
    EXPECT_EQ(files.read_capped(f, 100, &status), "");
    EXPECT_EQ(status, S::Empty);
    const std::string bytes("a\0b\r\n\xff", 6);
    DataFolder::write(f, bytes);
    EXPECT_EQ(files.read_capped(f, 6, &status), bytes);  // exactly the cap
    EXPECT_EQ(status, S::Read);
    EXPECT_EQ(files.read_capped(f, 5, &status), "");  // one byte over
    EXPECT_EQ(status, S::Unreadable);
    {
        // A writer holding the file open: Windows shares only with readers.
        std::ofstream writer(fs_path(f), std::ios::binary | std::ios::app);
        ASSERT_TRUE(writer.is_open());
        EXPECT_EQ(files.read_capped(f, 6, &status), windows_build() ? "" : bytes);
        EXPECT_EQ(status, windows_build() ? S::Unreadable : S::Read);
    }
    EXPECT_EQ(files.read_capped(folder.dir().u16string(), 1 << 20, &status), "");  // a directory
    EXPECT_EQ(status, S::Unreadable);
}
