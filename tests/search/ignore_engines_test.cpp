// Both engines on one generated repository: ignore files at several
// levels, hidden names, UTF-16 text, a late NUL and a folder whose name is
// not UTF-8. The in-process engine must give exactly ripgrep's hits, and
// workspace_find_files exactly the files `rg --files` lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "broker/workspace/find_files.h"
#include "broker/workspace/inprocess_search.h"
#include "broker/workspace/path_rules.h"
#include "broker/workspace/ripgrep_search.h"
#include "tarvik/platform/env.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

std::string utf16(const std::string& text, bool big_endian, bool mark) {
    std::string out = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : text) {
        out += big_endian ? '\0' : c;
        out += big_endian ? c : '\0';
    }
    return out;
}

void plant_repository(TempTree& t) {
    std::filesystem::create_directories(t.dir() / ".git" / "info");
    t.file(".git/info/exclude", "excluded.txt\n");
    t.file(".gitignore",
           "*.log\n!keep.log\nout/\n!out/o.txt\n/anchored.txt\nsub/**/deep.txt\nby_git.txt\n"
           "# comment\n\\#hash.txt\ntrail.txt   \n");
    t.file(".ignore", "!by_git.txt\n!.shown.txt\n!.github/\n");
    t.file("sub/.gitignore", "local.txt\n!important.log\n!other.log\n");
    t.file("sub/.rgignore", "important.log\n");
    // A repository of its own: the outer .gitignore stops at its root.
    std::filesystem::create_directories(t.dir() / "nested" / ".git");
    const char* const names[] = {
        "a.txt",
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
        "sub/other.log",
        "excluded.txt",
        "sub/excluded.txt",
        ".hidden/h.txt",
        ".hf.txt",
        ".shown.txt",
        ".github/ci.yml",
        "outfile/o.txt",
        "nested/n.log",
        "Upper.LOG",
        "trail.txt",
        "bad\xff/in.txt",
        "bad\xff\xfe.txt",
    };
    for (const char* name : names)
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

WorkspaceContext context_for(const TempTree& t) {
    WorkspaceContext context;
    context.scope = {t.text()};
    context.host = &platform::system_host();
    // The same global excludes file as the ripgrep child finds.
    if (auto home = platform::env_value("HOME")) context.git_user.home = utf8_to_wide(*home);
    if (auto xdg = platform::env_value("XDG_CONFIG_HOME")) context.git_user.xdg_config_home = utf8_to_wide(*xdg);
    return context;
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
    const WorkspaceContext context = context_for(t);
    // A file glob selects ignored and hidden files, never one inside an
    // ignored or hidden folder.
    for (const char* glob : {"", "*.log", "*.txt"}) {
        WorkspaceSearchRequest request;
        request.query = "Foo";
        request.case_sensitive = true;
        request.max_results = 500;
        request.file_glob = glob;
        const auto expected = hits(run_ripgrep_search(context, request, rg), t.text());
        auto got = hits(search_in_process(context, request), t.text());
        // The in-process glob dialect ignores letter case; ripgrep's globs
        // do not (the ignore files compare case in both).
        if (std::string(glob) == "*.log")
            std::erase_if(got, [](const std::string& hit) { return hit.starts_with("Upper.LOG:"); });
        EXPECT_EQ(got, expected) << "glob " << glob;
        EXPECT_FALSE(expected.empty());
    }
}

TEST(IgnoreEngines, FindFilesListsRipgrepsFiles) {
    const WideString rg = find_ripgrep(platform::system_host());
    if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
    TempTree t;
    plant_repository(t);
    RunOptions options;
    options.args = {"--no-config", "--files"};
    for (const WideString& name : excluded_directory_names()) {
        options.args.push_back("--glob");
        options.args.push_back("!**/" + wide_to_utf8(name) + "/**");
    }
    options.args.push_back(t.text());
    const RunResult listed = run_program(std::filesystem::path(rg), options);
    ASSERT_TRUE(listed.started);
    std::set<std::string> expected;
    for (std::string line : output_lines(listed.out)) {
        make_valid_utf8(line);
        expected.insert(line.substr(t.text().size() + 1));
    }
    const JsonValue r = find_files_result(context_for(t), "*", 10000);
    std::set<std::string> got;
    for (const auto& f : r.get("files").elements())
        got.insert(f.get("path").as_string().substr(t.text().size() + 1));
    EXPECT_EQ(got, expected);
    EXPECT_GT(expected.size(), 10u);
}
