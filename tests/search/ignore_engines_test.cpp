// Both engines on one generated repository: ignore files at several
// levels, hidden names, UTF-16 text, a late NUL and a folder whose name is
// not UTF-8. The in-process engine must give exactly ripgrep's hits, and
// workspace_find_files exactly the files `rg --files` lists: the installed
// ripgrep's where there is one, else the answers recorded from it below.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "broker/workspace/find_files.h"
#include "broker/workspace/inprocess_search.h"
#include "broker/workspace/path_rules.h"
#include "broker/workspace/ripgrep_search.h"
#include "tarvik/platform/env.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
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

// Where names are bytes, two that are not UTF-8 (a folder and a file).
bool names_are_bytes() {
    return !platform::path_conventions().fold_case_and_separators;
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
    };
    for (const char* name : names)
        t.file(name, "Foo here\nand Foo again\n");
    if (names_are_bytes()) {
        for (const char* name : {"bad\xff/in.txt", "bad\xff\xfe.txt"})
            t.file(name, "Foo here\nand Foo again\n");
    }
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

// A reported path relative to the root it names, with '/' between
// components.
// ripgrep's hits name no root: theirs is the searched one.
std::string relative(const JsonValue& entry, const std::string& searched) {
    const std::string root = entry.contains("root") ? entry.get("root").as_string() : searched;
    std::string path = entry.get("path").as_string();
    path = path.substr(std::min(path.size(), root.size() + (root.ends_with('/') || root.ends_with('\\') ? 0 : 1)));
    for (char& c : path)
        if (c == '\\' && !names_are_bytes()) c = '/';
    return path;
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> hits(const JsonValue& r, const std::string& searched) {
    std::set<std::string> out;
    for (const auto& hit : r.get("hits").elements())
        out.insert(relative(hit, searched) + ":" + std::to_string(hit.get("line").as_int64(0)) + ":" +
                   std::to_string(hit.get("column").as_int64(0)));
    return out;
}

// Without the names that are not UTF-8, which only some systems can hold.
std::set<std::string> portable(std::set<std::string> entries) {
    std::erase_if(entries, [](const std::string& e) { return e.starts_with("bad\xEF\xBF\xBD"); });
    return entries;
}

// What ripgrep 13.0.0 answered on this tree (Linux), for the systems where
// it is not installed: the hits for each file glob, and `rg --files`.
struct Recorded {
    const char* glob;
    std::set<std::string> hits;
};
const Recorded kRecordedHits[] = {
    {"",
     {".github/ci.yml:1:1",
      ".github/ci.yml:2:5",
      ".shown.txt:1:1",
      ".shown.txt:2:5",
      "Upper.LOG:1:1",
      "Upper.LOG:2:5",
      "a.txt:1:1",
      "a.txt:2:5",
      "be.txt:1:4",
      "bom8.txt:1:1",
      "by_git.txt:1:1",
      "by_git.txt:2:5",
      "keep.log:1:1",
      "keep.log:2:5",
      "late_nul.txt:1:11",
      "le.txt:1:3",
      "le.txt:2:1",
      "nested/n.log:1:1",
      "nested/n.log:2:5",
      "outfile/o.txt:1:1",
      "outfile/o.txt:2:5",
      "sub/anchored.txt:1:1",
      "sub/anchored.txt:2:5",
      "sub/other.log:1:1",
      "sub/other.log:2:5"}},
    {"*.log",
     {"keep.log:1:1", "keep.log:2:5", "nested/n.log:1:1", "nested/n.log:2:5", "sub/important.log:1:1",
      "sub/important.log:2:5", "sub/other.log:1:1", "sub/other.log:2:5", "x.log:1:1", "x.log:2:5"}},
    {"*.txt",
     {"#hash.txt:1:1",
      "#hash.txt:2:5",
      ".hf.txt:1:1",
      ".hf.txt:2:5",
      ".shown.txt:1:1",
      ".shown.txt:2:5",
      "a.txt:1:1",
      "a.txt:2:5",
      "anchored.txt:1:1",
      "anchored.txt:2:5",
      "be.txt:1:4",
      "bom8.txt:1:1",
      "by_git.txt:1:1",
      "by_git.txt:2:5",
      "excluded.txt:1:1",
      "excluded.txt:2:5",
      "late_nul.txt:1:11",
      "le.txt:1:3",
      "le.txt:2:1",
      "outfile/o.txt:1:1",
      "outfile/o.txt:2:5",
      "sub/a/b/deep.txt:1:1",
      "sub/a/b/deep.txt:2:5",
      "sub/anchored.txt:1:1",
      "sub/anchored.txt:2:5",
      "sub/deep.txt:1:1",
      "sub/deep.txt:2:5",
      "sub/excluded.txt:1:1",
      "sub/excluded.txt:2:5",
      "sub/local.txt:1:1",
      "sub/local.txt:2:5",
      "trail.txt:1:1",
      "trail.txt:2:5"}},
};
const std::set<std::string> kRecordedFiles = {".github/ci.yml", ".shown.txt",       "Upper.LOG",    "a.txt",
                                              "be.txt",         "bom8.txt",         "by_git.txt",   "keep.log",
                                              "late_nul.txt",   "le.txt",           "nested/n.log", "nomark.txt",
                                              "outfile/o.txt",  "sub/anchored.txt", "sub/other.log"};

// The files the installed ripgrep lists under `t` (names as its lossy
// text), with the excluded folders left out as the ripgrep engine leaves
// them out.
std::set<std::string> ripgrep_files(const WideString& rg, const TempTree& t) {
    RunOptions options;
    options.args = {"--no-config", "--files"};
    for (const WideString& name : excluded_directory_names()) {
        options.args.push_back("--glob");
        options.args.push_back("!**/" + wide_to_utf8(name) + "/**");
    }
    options.args.push_back(t.text());
    const RunResult listed = run_program(std::filesystem::path(rg), options);
    EXPECT_TRUE(listed.started);
    std::set<std::string> files;
    for (std::string line : output_lines(listed.out)) {
        make_valid_utf8(line);
        files.insert(line.substr(t.text().size() + 1));
    }
    return files;
}

}  // namespace

// Against the installed ripgrep where there is one (and then the recorded
// answers must still be its answers), else against the recorded answers.
TEST(IgnoreEngines, InProcessGivesRipgrepsHits) {
    const WideString rg = find_ripgrep(platform::system_host());
    TempTree t;
    plant_repository(t);
    const WorkspaceContext context = context_for(t);
    // A file glob selects ignored and hidden files, never one inside an
    // ignored or hidden folder.
    for (const Recorded& recorded : kRecordedHits) {
        WorkspaceSearchRequest request;
        request.query = "Foo";
        request.case_sensitive = true;
        request.max_results = 500;
        request.file_glob = recorded.glob;
        auto got = hits(search_in_process(context, request), t.text());
        // The in-process glob dialect ignores letter case; ripgrep's globs
        // do not (the ignore files compare case in both).
        if (std::string(recorded.glob) == "*.log")
            std::erase_if(got, [](const std::string& hit) { return hit.starts_with("Upper.LOG:"); });
        if (rg.empty()) {
            EXPECT_EQ(portable(got), recorded.hits) << "glob " << recorded.glob;
            continue;
        }
        const auto expected = hits(run_ripgrep_search(context, request, rg), t.text());
        EXPECT_EQ(got, expected) << "glob " << recorded.glob;
        EXPECT_EQ(portable(expected), recorded.hits) << "glob " << recorded.glob;
    }
}

TEST(IgnoreEngines, FindFilesListsRipgrepsFiles) {
    TempTree t;
    plant_repository(t);
    const JsonValue r = find_files_result(context_for(t), "*", 10000);
    std::set<std::string> got;
    for (const auto& f : r.get("files").elements())
        got.insert(relative(f, t.text()));
    const WideString rg = find_ripgrep(platform::system_host());
    if (rg.empty()) {
        EXPECT_EQ(portable(got), kRecordedFiles);
        return;
    }
    const std::set<std::string> expected = ripgrep_files(rg, t);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(portable(expected), kRecordedFiles);
    if (names_are_bytes()) {
        EXPECT_GT(expected.size(), portable(expected).size());
    }
}

// A root inside the repository: the ignore files above it count, and the
// user's global excludes file (from core.excludesFile, else the XDG
// default) applies inside repositories only.
TEST(IgnoreEngines, FoldersAboveTheRootAndTheUsersExcludes) {
    const WideString rg = find_ripgrep(platform::system_host());
    if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
    TempTree home;
    TempTree t;
    plant_repository(t);
    t.file("sub/global.txt", "Foo\n");
    t.file("sub/named.txt", "Foo\n");
    t.file("sub/plain.txt", "Foo\n");
    home.file(".config/git/ignore", "global.txt\n");
    // ripgrep takes the value as written: with a comment after it, it
    // names a file that is not there, and then no global file applies.
    const struct {
        const char* config;
        const char* left_out;  // the file the global rules leave out, if any
    } cases[] = {{nullptr, "global.txt"},
                 {"[core]\n\texcludesFile = ~/excludes\n", "named.txt"},
                 {"[Core]\n  EXCLUDESFILE=~/excludes\n", "named.txt"},
                 {"[core]\n\texcludesFile = ~/excludes ; a comment\n", nullptr}};
    for (const auto& c : cases) {
        if (c.config) home.file(".gitconfig", c.config);
        home.file("excludes", "named.txt\n");
        ScopedEnv home_variable("HOME", home.text());
        ScopedEnv xdg_variable("XDG_CONFIG_HOME", std::nullopt);
        WorkspaceContext context = context_for(t);
        context.scope = {t.text("sub")};
        context.git_user = {utf8_to_wide(home.text()), {}};
        WorkspaceSearchRequest request;
        request.query = "Foo";
        request.case_sensitive = true;
        request.max_results = 500;
        const auto expected = hits(run_ripgrep_search(context, request, rg), t.text("sub"));
        EXPECT_EQ(hits(search_in_process(context, request), t.text("sub")), expected) << (c.config ? c.config : "");
        EXPECT_EQ(expected.count("plain.txt:1:1"), 1u);
        for (const char* name : {"global.txt", "named.txt"}) {
            const bool left_out = c.left_out != nullptr && std::string(c.left_out) == name;
            EXPECT_EQ(expected.count(std::string(name) + ":1:1"), left_out ? 0u : 1u) << name;
        }
    }
}

// Random repositories: files and folders from a small set of names (some
// hidden), ignore files of every kind in random folders, each line drawn
// from the syntax's forms. workspace_find_files must list what
// `rg --files` lists, every time.
TEST(IgnoreEngines, RandomRepositoriesListAlike) {
    const WideString rg = find_ripgrep(platform::system_host());
    if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
    std::mt19937 random(30);
    const char* const folders[] = {"x", "y", "x/y", "y/z", ".h", "x/.h", "z", "x/y/z"};
    const char* const files[] = {"a", "b.txt", "c.log", ".d", "e.txt", "Ab", "[x]", "sp ace"};
    const char* const lines[] = {
        "*.log",   "!c.log",   "x/",           "/x",      "x/**",    "**/y",    "a*",    "?",       "[ab]",
        "!x/a",    "y/*.txt",  "\\!e",         "#c",      "b.txt ",  "!.d",     "!.h/",  "z/",      "/y/z",
        "**/z/**", "*.TXT",    "!y/",          "e*",      "x/**/a",  "[!a]*",   "\\[x]", "*/b.txt", "y/**/",
        "!*.txt",  "sp\\ ace", "A?",           "**",      "/**",     "x/*",     "*/",    "!*",      "y/z/",
        "/.h",     "[a-c]*",   "***",          "x/***/a", "c.log\r", "b.txt\t", "  a",   "\\ a",    "a/**b",
        "**/.h/",  "!x/y/",    "x/y/**/*.txt", "[^b]*",   "/*",
    };
    const char* const kinds[] = {".gitignore", ".ignore", ".rgignore"};
    for (int round = 0; round < 60; ++round) {
        TempTree t;
        std::filesystem::create_directories(t.dir() / ".git");
        for (const char* folder : folders) {
            if (random() % 3 == 0) continue;
            for (const char* file : files)
                if (random() % 2 == 0) t.file(std::string(folder) + "/" + file, "x\n");
        }
        for (const char* file : files)
            t.file(file, "x\n");
        const std::string places[] = {"", "x/", "y/", "x/y/"};
        for (const std::string& place : places) {
            for (const char* kind : kinds) {
                if (random() % 3 != 0) continue;
                std::string text;
                for (int n = static_cast<int>(random() % 5) + 1; n > 0; --n)
                    text += std::string(lines[random() % std::size(lines)]) + "\n";
                std::filesystem::create_directories(t.dir() / place);
                t.file(place + kind, text);
            }
        }
        const std::set<std::string> expected = ripgrep_files(rg, t);
        std::set<std::string> got;
        const JsonValue found = find_files_result(context_for(t), "*", 10000);
        for (const auto& f : found.get("files").elements())
            got.insert(relative(f, t.text()));
        if (got != expected) {
            std::string ignore_files;
            for (const std::string& place : places)
                for (const char* kind : kinds)
                    if (std::filesystem::exists(t.dir() / (place + kind)))
                        ignore_files += "--- " + place + kind + "\n" + read_text_file(t.dir() / (place + kind));
            ADD_FAILURE() << "round " << round << "\n" << ignore_files;
            EXPECT_EQ(got, expected);
            break;
        }
    }
}

// Random contents: lines of random lengths, a NUL at a random place or
// none, some files as UTF-16 with a mark (either order, some with an
// unpaired surrogate). The in-process engine must report exactly ripgrep's
// hits, lines and columns. ripgrep keeps a block size grown by a line past
// 64 KiB for the next files its thread searches, so files with such lines
// and a NUL are searched one to a folder.
std::string random_text(std::mt19937& random, bool long_lines, bool nul) {
    std::string text;
    const std::size_t size = random() % 400000;
    while (text.size() < size) {
        std::size_t line = random() % 200;
        if (long_lines && random() % 50 == 0) line = 60000 + random() % 80000;
        std::string l(line, 'a');
        for (auto& c : l)
            c = static_cast<char>('a' + random() % 26);
        if (line > 10 && random() % 3 == 0) l.replace(random() % (line - 4), 4, "Zq9x");
        if (random() % 4 == 0) l += '\r';
        text += l + "\n";
    }
    if (nul && !text.empty() && random() % 4 != 0) text[random() % text.size()] = '\0';
    const int form = static_cast<int>(random() % 4);
    if (form >= 2) {
        std::string u = utf16(text, form == 3, true);
        if (random() % 3 == 0 && u.size() > 4) {
            const std::size_t at = 2 + (random() % ((u.size() - 2) / 2)) * 2;
            u[at + (form == 3 ? 0 : 1)] = '\xD8';  // a high surrogate alone
        }
        text = u;
    }
    return text;
}

void expect_same_hits(const WideString& rg, const TempTree& t, const std::string& what) {
    const WorkspaceContext context = context_for(t);
    WorkspaceSearchRequest request;
    request.query = "Zq9x";
    request.case_sensitive = true;
    request.max_results = 100000;
    for (const bool regex : {false, true}) {
        request.regex = regex;
        const auto expected = hits(run_ripgrep_search(context, request, rg), t.text());
        const auto got = hits(search_in_process(context, request), t.text());
        std::string only_ours, only_theirs;
        for (const auto& h : got)
            if (!expected.count(h)) only_ours += h + " ";
        for (const auto& h : expected)
            if (!got.count(h)) only_theirs += h + " ";
        EXPECT_TRUE(got == expected) << what << "\nonly in process: " << only_ours.substr(0, 2000)
                                     << "\nonly ripgrep: " << only_theirs.substr(0, 2000);
    }
}

TEST(IgnoreEngines, RandomContentsSearchAlike) {
    const WideString rg = find_ripgrep(platform::system_host());
    if (rg.empty()) GTEST_SKIP() << "ripgrep is not installed";
    std::mt19937 random(16);
    {
        TempTree nuls;  // short lines, NULs
        for (int n = 0; n < 40; ++n)
            nuls.file("f" + std::to_string(n) + ".txt", random_text(random, false, true));
        expect_same_hits(rg, nuls, "short lines");
    }
    {
        TempTree longs;  // long lines, no NUL
        for (int n = 0; n < 20; ++n)
            longs.file("f" + std::to_string(n) + ".txt", random_text(random, true, false));
        expect_same_hits(rg, longs, "long lines");
    }
    for (int n = 0; n < 12; ++n) {
        TempTree one;  // long lines and a NUL, alone
        one.file("f.txt", random_text(random, true, true));
        expect_same_hits(rg, one, "file " + std::to_string(n));
    }
}
