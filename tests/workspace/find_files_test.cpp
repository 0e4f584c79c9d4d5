// workspace_find_files and the tree walk beneath it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "broker/workspace/find_files.h"
#include "broker/workspace/path_rules.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

JsonValue find(const ProjectScope& roots, const std::string& query, std::int32_t max_results = 500) {
    return parse_json(find_workspace_files(roots, query, max_results));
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
        "src/notmain.cpp", "src/util/helper.h", "build-tools/ok.txt", "docs/build",     ".github/ci.yml"};
    EXPECT_EQ(relative_paths(r, root), expected);
    EXPECT_EQ(r.get("count").as_int64(0), 10);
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
    EXPECT_EQ(find({t.text()}, name).get("count").as_int64(0), 10);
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
    EXPECT_EQ(find_workspace_files({}, "", 100), R"({"error":"empty query","files":[],"ok":false})");
    EXPECT_EQ(find_workspace_files({t.text()}, "", 100), R"({"error":"empty query","files":[],"ok":false})");
    EXPECT_EQ(find_workspace_files({}, "a", 100), R"({"error":"no search roots","files":[],"ok":false})");
    // Roots that are missing or not folders are passed over silently.
    const JsonValue r = find({t.text("missing"), t.text("a.txt"), t.text()}, "*");
    EXPECT_TRUE(r.get("ok").as_bool(false));
    EXPECT_EQ(r.get("count").as_int64(0), 1);
    EXPECT_EQ(find_workspace_files({t.text("missing")}, "*", 10),
              R"({"count":0,"files":[],"ok":true,"truncated":false})");
}

TEST(FindFiles, ExactResultShape) {
    TempTree t;
    t.file("sub/One.txt");
    const std::string sep = windows_paths() ? "\\" : "/";
    const std::string root = t.canonical();
    const std::string expected = R"({"count":1,"files":[{"path":)" +
                                 quote_json_string(root + sep + "sub" + sep + "One.txt") + R"(,"root":)" +
                                 quote_json_string(root) + R"(}],"ok":true,"truncated":false})";
    EXPECT_EQ(find_workspace_files({t.text()}, "one", 100), expected);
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

TEST(FindFiles, WalkIsDepthFirstAndStopsWhenTold) {
    TempTree t;
    for (const char* f : {"d/e/f.txt", "d/g.txt", "i/j/k.txt", "i/l.txt"})
        t.file(f);
    TempTree other;
    other.file("z.txt");
    std::vector<std::string> seen;
    walk_scope_files({t.text(), other.text()}, [&](const WideString&, const WideString& file) {
        seen.push_back(wide_to_utf8(file));
        return true;
    });
    ASSERT_EQ(seen.size(), 5u);
    const auto pos = [&](const std::string& rel) {
        return std::find(seen.begin(), seen.end(), t.canonical(rel)) - seen.begin();
    };
    // Depth first: the files below one folder come together (level by
    // level would interleave g.txt and l.txt before f.txt and k.txt).
    EXPECT_EQ(std::abs(pos("d/e/f.txt") - pos("d/g.txt")), 1);
    EXPECT_EQ(std::abs(pos("i/j/k.txt") - pos("i/l.txt")), 1);
    EXPECT_EQ(seen.back(), other.canonical("z.txt"));

    int calls = 0;
    walk_scope_files({t.text(), other.text()}, [&](const WideString&, const WideString&) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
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
