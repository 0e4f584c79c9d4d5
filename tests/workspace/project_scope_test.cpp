// Loading the Project Scope from the variables' values and selecting roots.
#include <gtest/gtest.h>

#include "broker/workspace/project_scope.h"
#include "tarvik/platform/host.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

TEST(ProjectScope, InlineRoots) {
    const struct {
        const char* json;
        ProjectScope roots;
    } cases[] = {
        {R"(["C:\\a", "", 5, null, ["C:\\b"], {"r":"x"}, true, "C:\\a"])", {"C:\\a", "C:\\a"}},
        {R"(["/w/app","/w/lib"])", {"/w/app", "/w/lib"}},
        {R"(["caf\u00e9"])", {"caf\xC3\xA9"}},
        {"", {}},
        {"[", {}},
        {R"({"roots":["C:\\a"]})", {}},
        {R"("C:\\a")", {}},
        {R"(["C:\\a"] x)", {}},
        {"\xEF\xBB\xBF[\"/w/a\"]", {}},  // no byte order mark in a variable
    };
    const FakeHost files;  // never asked: no scope file is named
    for (const auto& c : cases)
        EXPECT_EQ(load_project_scope(files, std::nullopt, c.json), c.roots) << c.json;
    EXPECT_EQ(load_project_scope(files, std::nullopt, std::nullopt), ProjectScope{});
    EXPECT_TRUE(files.calls().empty());
}

TEST(ProjectScope, ScopeFileDecidesAloneWhenDefined) {
    FakeHost files;
    const std::string inline_roots = R"(["/inline"])";
    const struct {
        const char* name;
        std::optional<std::string> content;  // none: the file does not exist
        ProjectScope roots;
    } cases[] = {
        {"good.json", R"(["/w/a", "/w/b"])", {"/w/a", "/w/b"}},
        {"missing.json", std::nullopt, {}},
        {"empty.json", "", {}},
        {"invalid.json", "[", {}},
        {"object.json", R"({"roots":["/w/a"]})", {}},
        // One byte order mark is skipped, as editors on Windows write it.
        {"bom.json", "\xEF\xBB\xBF[\"/w/a\"]", {"/w/a"}},
        {"two_boms.json", "\xEF\xBB\xBF\xEF\xBB\xBF[\"/w/a\"]", {}},
    };
    for (const auto& c : cases) {
        const std::string path = memory_path_text(std::string("s/") + c.name);
        if (c.content) files.add_file(utf8_to_wide(path), *c.content);
        EXPECT_EQ(load_project_scope(files, path, inline_roots), c.roots) << c.name;
    }
    // Defined but empty: empty scope, the inline roots are not consulted.
    EXPECT_EQ(load_project_scope(files, "", inline_roots), ProjectScope{});
    // A folder is no scope file, nor is a file that cannot be opened or read.
    EXPECT_EQ(load_project_scope(files, memory_path_text("s"), inline_roots), ProjectScope{});
    files.refuse(FakeHost::Call::Open, memory_path("s/good.json"));
    EXPECT_EQ(load_project_scope(files, memory_path_text("s/good.json"), inline_roots), ProjectScope{});
    files.refuse(FakeHost::Call::Read, memory_path("s/bom.json"));
    EXPECT_EQ(load_project_scope(files, memory_path_text("s/bom.json"), inline_roots), ProjectScope{});
}

TEST(ProjectScope, OversizedScopeFileIsIgnored) {
    FakeHost files;
    const WideString path = memory_path("big.json");
    // Padded with spaces, which JSON allows after the value: exactly 64 MiB
    // is read and gives the root, one byte more is not read at all.
    const std::string roots = R"(["/w/a"])";
    files.add_file(path, roots + std::string(64ull * 1024 * 1024 - roots.size(), ' '));
    EXPECT_EQ(load_project_scope(files, wide_to_utf8(path), std::nullopt), ProjectScope{"/w/a"});
    files.add_file(path, roots + std::string(64ull * 1024 * 1024 + 1 - roots.size(), ' '));
    files.clear_calls();
    EXPECT_EQ(load_project_scope(files, wide_to_utf8(path), std::nullopt), ProjectScope{});
    for (const auto& call : files.calls())
        EXPECT_NE(call.call, FakeHost::Call::Read);
}

// On the disk: the file is read afresh on every load, through the system's
// shared reader.
TEST(ProjectScope, ScopeFileIsReadAfreshOnEveryLoad) {
    TempTree t;
    t.file("scope.json", R"(["/w/a"])");
    const platform::Host& disk = platform::system_host();
    EXPECT_EQ(load_project_scope(disk, t.text("scope.json"), std::nullopt), ProjectScope{"/w/a"});
    t.file("scope.json", R"(["/w/b","/w/c"])");
    EXPECT_EQ(load_project_scope(disk, t.text("scope.json"), std::nullopt), (ProjectScope{"/w/b", "/w/c"}));
}

TEST(ProjectScope, SelectRoots) {
    const ProjectScope scope = {"/work/app/", "/src/App", "/home/u/app", "/x/lib", "/y/Lib", "plain"};
    const struct {
        const char* selector;
        ProjectScope selected;
    } cases[] = {
        {"", scope},
        // By name, ASCII case ignored; a root ending in a separator has no name.
        {"APP", {"/src/App", "/home/u/app"}},
        {"lib", {"/x/lib", "/y/Lib"}},
        {"plain", {"plain"}},
        // By the whole path, ASCII case ignored.
        {"/work/app/", {"/work/app/"}},
        {"/SRC/app", {"/src/App"}},
        {"src/app", {}},
        {"nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(select_scope_roots(scope, c.selector), c.selected) << c.selector;
}

// A backslash separates where the system says it does (Windows), and is
// part of a name elsewhere, in the roots and the selector alike.
TEST(ProjectScope, SelectRootsSplitsAtThisSystemsSeparators) {
    const ProjectScope scope = {"D:\\src\\App", "/w/a\\b"};
    const bool backslash_separates = platform::is_path_separator(u'\\');
    const struct {
        const char* selector;
        ProjectScope on_windows, on_posix;
    } cases[] = {
        {"app", {"D:\\src\\App"}, {}},
        {"b", {"/w/a\\b"}, {}},
        {"a\\b", {}, {"/w/a\\b"}},
        {"D:\\SRC\\app", {"D:\\src\\App"}, {"D:\\src\\App"}},
        {"d:/src/app", {"D:\\src\\App"}, {}},
        {"/w/a/b", {"/w/a\\b"}, {}},
        {"/W/A\\B", {"/w/a\\b"}, {"/w/a\\b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(select_scope_roots(scope, c.selector), backslash_separates ? c.on_windows : c.on_posix) << c.selector;
}
