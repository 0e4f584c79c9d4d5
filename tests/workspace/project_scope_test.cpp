// Loading the Project Scope from the variables' values and selecting roots.
#include <gtest/gtest.h>

#include "broker/workspace/project_scope.h"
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
    for (const auto& c : cases)
        EXPECT_EQ(load_project_scope(std::nullopt, c.json), c.roots) << c.json;
    EXPECT_EQ(load_project_scope(std::nullopt, std::nullopt), ProjectScope{});
}

TEST(ProjectScope, ScopeFileDecidesAloneWhenDefined) {
    TempTree t;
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
        if (c.content) t.file(c.name, *c.content);
        EXPECT_EQ(load_project_scope(t.text(c.name), inline_roots), c.roots) << c.name;
    }
    // Defined but empty: empty scope, the inline roots are not consulted.
    EXPECT_EQ(load_project_scope("", inline_roots), ProjectScope{});
    // A folder is no scope file.
    EXPECT_EQ(load_project_scope(t.text(), inline_roots), ProjectScope{});
}

TEST(ProjectScope, OversizedScopeFileIsIgnored) {
    TempTree t;
    // Padded with spaces, which JSON allows after the value: exactly 64 MiB
    // is read and gives the root, one byte more is not read at all.
    const std::string roots = R"(["/w/a"])";
    t.file("big.json", roots + std::string(64ull * 1024 * 1024 - roots.size(), ' '));
    EXPECT_EQ(load_project_scope(t.text("big.json"), std::nullopt), ProjectScope{"/w/a"});
    t.file("big.json", roots + std::string(64ull * 1024 * 1024 + 1 - roots.size(), ' '));
    EXPECT_EQ(load_project_scope(t.text("big.json"), std::nullopt), ProjectScope{});
}

TEST(ProjectScope, ScopeFileIsReadAfreshOnEveryLoad) {
    TempTree t;
    t.file("scope.json", R"(["/w/a"])");
    EXPECT_EQ(load_project_scope(t.text("scope.json"), std::nullopt), ProjectScope{"/w/a"});
    t.file("scope.json", R"(["/w/b","/w/c"])");
    EXPECT_EQ(load_project_scope(t.text("scope.json"), std::nullopt), (ProjectScope{"/w/b", "/w/c"}));
}

TEST(ProjectScope, SelectRoots) {
    const ProjectScope scope = {"C:\\work\\app\\", "D:\\src\\App", "/home/u/app", "E:\\x\\lib", "E:\\y\\Lib", "plain"};
    const struct {
        const char* selector;
        ProjectScope selected;
    } cases[] = {
        {"", scope},
        // By name, ASCII case ignored; a root ending in a separator has no name.
        {"APP", {"D:\\src\\App", "/home/u/app"}},
        {"lib", {"E:\\x\\lib", "E:\\y\\Lib"}},
        {"plain", {"plain"}},
        // By path, compared on the forward-slash form.
        {"c:/work/app/", {"C:\\work\\app\\"}},
        {"d:/src/app", {"D:\\src\\App"}},
        {"/home/u/APP", {"/home/u/app"}},
        // The selector's backslashes count as forward slashes too.
        {"D:\\SRC\\app", {"D:\\src\\App"}},
        {"src/app", {}},
        {"nothing", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(select_scope_roots(scope, c.selector), c.selected) << c.selector;
}
