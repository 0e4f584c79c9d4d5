// workspace_find_files and the tree walk beneath it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "broker/workspace/find_files.h"
#include "broker/workspace/scope_walk.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

WorkspaceContext on_disk(const ProjectScope& roots) {
    WorkspaceContext context;
    context.scope = roots;
    context.host = &platform::system_host();
    return context;
}

JsonValue find(const ProjectScope& roots, const std::string& query, std::int32_t max_results = 500) {
    return find_workspace_files(on_disk(roots), query, max_results);
}

std::string find_text(const ProjectScope& roots, const std::string& query, std::int32_t max_results) {
    return dump(find(roots, query, max_results));
}

// The found paths relative to `base` (a canonical root), '/'-separated.
std::set<std::string> relative_paths(const JsonValue& result, const std::string& base) {
    std::set<std::string> out;
    for (const auto& f : result.get("files").elements()) {
        std::string p = f.get("path").as_string();
        EXPECT_EQ(p.rfind(base, 0), 0u) << p;
        p = p.substr(std::min(p.size(), base.size() + 1));
        std::replace(p.begin(), p.end(), '\\', '/');
        out.insert(p);
    }
    return out;
}

// A tree with every kind of thing the walk must leave out.
class FindTree : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"a.txt", "Program.cs", "app.csproj", "x.cs/inner.txt", "src/main.cpp", "src/notmain.cpp",
                              "src/util/helper.h", "build-tools/ok.txt", "docs/build", ".github/ci.yml",
                              // left out: excluded folders at any depth, sensitive files
                              ".git/config", "node_modules/pkg/index.js", "src/Build/out.o", "bin/tool", "OBJ/x.o",
                              "coverage/lcov.info", ".cache/c", "src/__pycache__/m.pyc", ".env", ".env.local",
                              "src/aws_credentials.json", "certs/server.PEM", "id.key"}) {
            t.file(f);
        }
        root = t.canonical();
    }
    TempTree t;
    std::string root;
};

}  // namespace

TEST_F(FindTree, StarListsEverythingTheWalkOffers) {
    const JsonValue r = find({t.text()}, "*");
    ASSERT_TRUE(r.get("ok").as_bool(false));
    const std::set<std::string> expected = {
        "a.txt",           "Program.cs",        "app.csproj",         "x.cs/inner.txt", "src/main.cpp",
        "src/notmain.cpp", "src/util/helper.h", "build-tools/ok.txt", "docs/build"};
    // .github/ci.yml is hidden.
    EXPECT_EQ(relative_paths(r, root), expected);
    EXPECT_EQ(r.get("count").as_int64(0), 9);
    EXPECT_FALSE(r.get("truncated").as_bool(true));
    for (const auto& f : r.get("files").elements())
        EXPECT_EQ(f.get("root").as_string(), root);
}

TEST_F(FindTree, QueryMatching) {
    const struct {
        const char* query;
        std::set<std::string> found;
    } cases[] = {
        // '*' is dropped from the fragment, so *.cs matches any path holding .cs.
        {"*.cs", {"Program.cs", "app.csproj", "x.cs/inner.txt"}},
        // By file name (any case), and as a fragment of the full path.
        {"MAIN.CPP", {"src/main.cpp", "src/notmain.cpp"}},
        {"src\\util", {"src/util/helper.h"}},
        {"src/UTIL/", {"src/util/helper.h"}},
        {"helper.h", {"src/util/helper.h"}},
        {"ok.txt", {"build-tools/ok.txt"}},
        {"config", {}},
        {"lcov", {}},
        {"credentials", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_paths(find({t.text()}, c.query), root), c.found) << c.query;
}

TEST_F(FindTree, FragmentInTheRootPathMatchesEveryFile) {
    const std::string name = t.dir().filename().string();
    EXPECT_EQ(find({t.text()}, name).get("count").as_int64(0), 9);
}

TEST(FindFiles, LimitsAndTruncation) {
    TempTree t;
    for (int i = 0; i < 505; ++i)
        t.file(numbered("f", i, ".txt"), "");
    const ProjectScope roots = {t.text()};
    const struct {
        std::int32_t max_results;
        std::int64_t count;
    } cases[] = {{100, 100}, {0, 1}, {-5, 1}, {1, 1}, {501, 500}, {2147483647, 500}};
    for (const auto& c : cases) {
        const JsonValue r = find(roots, "*", c.max_results);
        EXPECT_EQ(r.get("count").as_int64(0), c.count) << c.max_results;
        EXPECT_EQ(r.get("files").size(), static_cast<std::size_t>(c.count));
        EXPECT_TRUE(r.get("truncated").as_bool(false));
    }
    // Exactly as many matches as the limit: truncated although nothing else matched.
    EXPECT_TRUE(find(roots, "f504.txt", 1).get("truncated").as_bool(false));
    EXPECT_FALSE(find(roots, "f504.txt", 2).get("truncated").as_bool(true));
}

TEST(FindFiles, Errors) {
    TempTree t;
    t.file("a.txt");
    EXPECT_EQ(find_text({}, "", 100), R"({"error":"empty query","files":[],"ok":false})");
    EXPECT_EQ(find_text({t.text()}, "", 100), R"({"error":"empty query","files":[],"ok":false})");
    EXPECT_EQ(find_text({}, "a", 100), R"({"error":"no search roots","files":[],"ok":false})");
    // Roots that are missing or not folders are passed over silently.
    const JsonValue r = find({t.text("missing"), t.text("a.txt"), t.text()}, "*");
    EXPECT_TRUE(r.get("ok").as_bool(false));
    EXPECT_EQ(r.get("count").as_int64(0), 1);
    EXPECT_EQ(find_text({t.text("missing")}, "*", 10), R"({"count":0,"files":[],"ok":true,"truncated":false})");
}

TEST(FindFiles, ExactResultShape) {
    TempTree t;
    t.file("sub/One.txt");
    const std::string sep = windows_paths() ? "\\" : "/";
    const std::string root = t.canonical();
    const std::string expected = R"({"count":1,"files":[{"path":)" +
                                 quote_json_string(root + sep + "sub" + sep + "One.txt") + R"(,"root":)" +
                                 quote_json_string(root) + R"(}],"ok":true,"truncated":false})";
    EXPECT_EQ(find_text({t.text()}, "one", 100), expected);
}

TEST(FindFiles, RepeatedAndNestedRootsReportOncePerRoot) {
    TempTree t;
    t.file("sub/x.txt");
    const JsonValue r = find({t.text(), t.text(), t.text("sub")}, "x.txt");
    ASSERT_EQ(r.get("count").as_int64(0), 3);
    EXPECT_EQ(r.get("files").at(0).get("path").as_string(), r.get("files").at(2).get("path").as_string());
    EXPECT_EQ(r.get("files").at(1).get("root").as_string(), t.canonical());
    EXPECT_EQ(r.get("files").at(2).get("root").as_string(), t.canonical("sub"));
}

namespace {

// The files the walk visits on `files`, relative to its root ("/" or
// "C:\\"), '/'-separated; the walk is told to stop after `stop_after`.
std::vector<std::string> walked(const platform::FileSystem& files, const ProjectScope& roots,
                                std::size_t stop_after = SIZE_MAX) {
    std::vector<std::string> seen;
    walk_scope_files(files, roots, [&](const WideString& root, const WideString& file) {
        EXPECT_TRUE(file.starts_with(root)) << wide_to_utf8(file);
        std::string relative = wide_to_utf8(file).substr(memory_path_text("").size());
        std::replace(relative.begin(), relative.end(), '\\', '/');
        seen.push_back(relative);
        return seen.size() < stop_after;
    });
    return seen;
}

// The walk on an in-memory file system, which lists in the order entries
// were added, so the order is exact.
class MemoryWalk : public ::testing::Test {
protected:
    std::vector<std::string> walk(const ProjectScope& roots, std::size_t stop_after = SIZE_MAX) {
        return walked(files, roots, stop_after);
    }
    void add(std::initializer_list<const char*> relatives) {
        for (const char* r : relatives)
            files.add_file(memory_path(r));
    }
    FakeHost files;
    const std::string w = memory_path_text("w");
    const std::string v = memory_path_text("v");
};

}  // namespace

TEST_F(MemoryWalk, DepthFirstInListingOrderAndStopsWhenTold) {
    add({"w/d/e/f.txt", "w/d/g.txt", "w/i/j/k.txt", "w/i/l.txt", "w/m.txt", "v/z.txt"});
    // Depth first: the files below one folder come together (level by
    // level would give g.txt and l.txt before f.txt and k.txt).
    const std::vector<std::string> all = {"w/d/e/f.txt", "w/d/g.txt", "w/i/j/k.txt", "w/i/l.txt", "w/m.txt", "v/z.txt"};
    EXPECT_EQ(walk({w, v}), all);
    EXPECT_EQ(walk({w, v}, 1), std::vector<std::string>{"w/d/e/f.txt"});
    EXPECT_EQ(walk({w, v}, 5).size(), 5u);
}

// Excluded folders are not listed at all, links are neither reported nor
// entered (nor listed), sensitive files are passed over.
TEST_F(MemoryWalk, LeavesOutExcludedFoldersLinksAndSensitiveFiles) {
    add({"w/a.txt", "w/node_modules/p/i.js", "w/src/.git/config", "w/src/b.txt", "w/.env", "w/k.PEM", "out/s.txt"});
    files.add_link(memory_path("w/dir_out"), memory_path("out"));
    files.add_link(memory_path("w/file_out.txt"), memory_path("out/s.txt"));
    files.add_link(memory_path("w/src/dir_in"), memory_path("w/src"));
    files.add_special(memory_path("w/fifo"));
    EXPECT_EQ(walk({w}), (std::vector<std::string>{"w/a.txt", "w/src/b.txt"}));
    for (const auto& call : files.calls()) {
        if (call.call != FakeHost::Call::List) continue;
        const std::string listed = wide_to_utf8(call.path);
        EXPECT_TRUE(listed == w || listed == memory_path_text("w/src")) << listed;
    }
}

// A folder that may not be listed is passed over; a listing that breaks
// off ends its root after the entries it gave (the next root is walked);
// a root with no canonical form, or no folder status, is passed over.
TEST_F(MemoryWalk, FailuresEndOnlyWhatTheyMust) {
    using Call = FakeHost::Call;
    const struct {
        const char* what;
        std::function<void(FakeHost&)> arrange;
        std::vector<std::string> seen;
    } cases[] = {
        {"nothing fails", [](FakeHost&) {}, {"w/a/1.txt", "w/a/2.txt", "w/a/3.txt", "w/b/4.txt", "w/5.txt", "v/z.txt"}},
        {"access denied",
         [](FakeHost& f) { f.refuse(Call::List, memory_path("w/a")); },
         {"w/b/4.txt", "w/5.txt", "v/z.txt"}},
        {"listing breaks off mid-folder",
         [](FakeHost& f) { f.break_listing(memory_path("w/a"), 2); },
         {"w/a/1.txt", "w/a/2.txt", "v/z.txt"}},
        {"listing breaks off at once", [](FakeHost& f) { f.break_listing(memory_path("w/a"), 0); }, {"v/z.txt"}},
        {"root listing breaks off at once", [](FakeHost& f) { f.break_listing(memory_path("w"), 0); }, {"v/z.txt"}},
        {"root may not be listed", [](FakeHost& f) { f.refuse(Call::List, memory_path("w")); }, {"v/z.txt"}},
        {"root has no canonical form", [](FakeHost& f) { f.refuse(Call::Canonical, memory_path("w")); }, {"v/z.txt"}},
        {"root status refused", [](FakeHost& f) { f.refuse(Call::Status, memory_path("w")); }, {"v/z.txt"}},
    };
    for (const auto& c : cases) {
        FakeHost fresh;
        for (const char* r : {"w/a/1.txt", "w/a/2.txt", "w/a/3.txt", "w/b/4.txt", "w/5.txt", "v/z.txt"})
            fresh.add_file(memory_path(r));
        c.arrange(fresh);
        EXPECT_EQ(walked(fresh, {w, v}), c.seen) << c.what;
    }
}

// A root that is a file, or a link to a folder: the root is taken at its
// canonical form, so a link as the root itself is followed (the user named
// it), and the files are reported below the canonical root.
TEST_F(MemoryWalk, RootsAreTakenAtTheirCanonicalForm) {
    add({"real/x.txt", "w/file.txt"});
    files.add_link(memory_path("w/alias"), memory_path("real"));
    EXPECT_EQ(walk({memory_path_text("w/alias"), memory_path_text("w/file.txt")}),
              std::vector<std::string>{"real/x.txt"});
}

// The committed tree holds links out of the root (to a folder and to a
// file), a link to a sensitive file and a link to a folder inside.
TEST(FindFiles, NeverListsLinksOrWhatTheyReach) {
    const std::string root = utf8(link_fixture("scope"));
    const JsonValue r = find({root}, "*");
    const std::set<std::string> found =
        relative_paths(r, wide_to_utf8(platform::weakly_canonical(utf8_to_wide(root)).value_or(u"")));
    std::set<std::string> expected = {"plain.txt", "inner/note.txt"};
    if (windows_paths() && !platform::is_link(link_fixture("scope/file_out.txt").u16string())) {
        // Wine shows a link to a file as a plain file, so it is offered
        // there; reading it is still refused (see the read tests).
        expected.insert("file_out.txt");
        expected.insert("env_alias.txt");
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(find({root}, "secret").get("count").as_int64(-1), 0);
    EXPECT_EQ(find({root}, "deep").get("count").as_int64(-1), 0);
}
