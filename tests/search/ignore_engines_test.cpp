// Both engines on one generated repository: ignore files at several
// levels, hidden names, UTF-16 text, a late NUL and a folder whose name is
// not UTF-8. The in-process engine must give exactly ripgrep's hits.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "broker/workspace/inprocess_search.h"
#include "broker/workspace/ripgrep_search.h"
#include "tarvik/platform/env.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

std::string utf16(const std::string& ascii, bool big_endian, bool mark) {
    std::string out = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) {
        out += big_endian ? '\0' : c;
        out += big_endian ? c : '\0';
    }
    return out;
}

void plant_repository(TempTree& t) {
    std::filesystem::create_directories(t.dir() / ".git" / "info");
    t.file(".git/info/exclude", "excluded.txt\n");
    t.file(".gitignore",
           "*.log\n!keep.log\nout/\n/anchored.txt\nsub/**/deep.txt\nby_git.txt\n# comment\n\\#hash.txt\n");
    t.file(".ignore", "!by_git.txt\n!.shown.txt\n");
    t.file("sub/.gitignore", "local.txt\n!important.log\n");
    for (const char* name : {"a.txt",
                             "x.log",
                             "keep.log",
                             "out/o.txt",
                             "anchored.txt",
                             "sub/anchored.txt",
                             "sub/a/b/deep.txt",
                             "sub/deep.txt",
                             "by_git.txt",
                             "#hash.txt",
                             "sub/local.txt",
                             "sub/important.log",
                             "excluded.txt",
                             "sub/excluded.txt",
                             ".hidden/h.txt",
                             ".hf.txt",
                             ".shown.txt",
                             "outfile/o.txt",
                             "bad\xff/in.txt",
                             "bad\xff\xfe.txt"})
        t.file(name, "Foo here\nand Foo again\n");
    t.file("le.txt", utf16("x Foo\r\nFoo\n", false, true));
    t.file("be.txt", utf16("\xE9 Foo\n", true, true));
    t.file("nomark.txt", utf16("Foo\n", false, false));
    t.file("bom8.txt",
           "\xEF\xBB\xBF"
           "Foo\n");
    std::string late(70000, 'a');
    for (std::size_t i = 99; i < late.size(); i += 100)
        late[i] = '\n';
    late.replace(10, 3, "Foo");
    late.replace(66000, 3, "Foo");
    late[69000] = '\0';
    t.file("late_nul.txt", late + "Foo\n");
}

std::set<std::string> hits(const JsonValue& r, const std::string& root) {
    std::set<std::string> out;
    for (const auto& hit : r.get("hits").elements()) {
        std::string path = hit.get("path").as_string();
        if (path.starts_with(root + "/")) path = path.substr(root.size() + 1);
        out.insert(path + ":" + std::to_string(hit.get("line").as_int64(0)) + ":" +
                   std::to_string(hit.get("column").as_int64(0)));
    }
    return out;
}

}  // namespace

TEST(IgnoreEngines, InProcessGivesRipgrepsHits) {
    const WideString rg = find_ripgrep(platform::system_host());
    if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
    TempTree t;
    plant_repository(t);
    WorkspaceContext context;
    context.scope = {t.text()};
    context.host = &platform::system_host();
    // The same global excludes file as the ripgrep child finds.
    if (auto home = platform::env_value("HOME")) context.git_user.home = utf8_to_wide(*home);
    if (auto xdg = platform::env_value("XDG_CONFIG_HOME")) context.git_user.xdg_config_home = utf8_to_wide(*xdg);
    for (const char* glob : {"", "*.log"}) {
        WorkspaceSearchRequest request;
        request.query = "Foo";
        request.case_sensitive = true;
        request.max_results = 500;
        request.file_glob = glob;
        const auto expected = hits(run_ripgrep_search(context, request, rg), t.text());
        const auto got = hits(search_in_process(context, request), t.text());
        EXPECT_EQ(got, expected) << "glob " << glob;
        EXPECT_FALSE(expected.empty());
    }
}
