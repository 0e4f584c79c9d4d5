// The in-process engine over a real folder tree, where it differs from
// ripgrep or has rules of its own: every filter must hold, the exact hit
// object, expressions beyond the matcher's limits, links. (What both
// engines share is one table in search_engines_test.cpp.)
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "broker/workspace/inprocess_search.h"
#include "tests/search/search_tree.h"
#include "tests/support/fake_host.h"
#include "tests/support/requests.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

JsonValue search_on(const platform::Host& host, const ProjectScope& roots, const WorkspaceSearchRequest& request) {
    WorkspaceContext context;
    context.scope = roots;
    context.host = &host;
    return search_in_process(context, request);
}

class InProcessSearch : public ::testing::Test {
protected:
    void SetUp() override { plant_search_tree(tree_); }

    JsonValue search(const WorkspaceSearchRequest& request) {
        return search_on(platform::system_host(), {tree_.text()}, request);
    }

    // "relative/path:line:column", with the root checked on the way.
    std::set<std::string> hits(const WorkspaceSearchRequest& request) {
        const JsonValue r = search(request);
        EXPECT_TRUE(r.get("ok").as_bool(false)) << dump(r);
        std::set<std::string> out;
        for (const auto& hit : r.get("hits").elements()) {
            const std::filesystem::path root = hit.get("root").as_string();
            EXPECT_TRUE(std::filesystem::equivalent(root, tree_.dir())) << dump(hit);
            const std::string path = hit.get("path").as_string();
            EXPECT_EQ(path.rfind(root.string(), 0), 0u) << dump(hit);
            std::string relative = path.substr(root.string().size() + 1);
            for (auto& c : relative)
                if (c == '\\') c = '/';
            out.insert(relative + ":" + dump(hit.get("line")) + ":" + dump(hit.get("column")));
        }
        return out;
    }

    TempTree tree_;
};

}  // namespace

TEST_F(InProcessSearch, EveryGivenFilterMustHold) {
    struct Case {
        std::string file_glob, exclude_glob, path_filter;
        std::vector<std::string> types;
        std::set<std::string> hits;
    };
    const Case cases[] = {
        {"", "", "", {".cs", "", "cpp"}, {"build:1:1", "src/Makefile:1:1", "src/x.cs:1:1", "src/y.cpp:1:1"}},
        {"*.TXT", "long", "", {}, {"a.txt:1:1", "crlf.txt:1:10"}},  // binary.txt has a NUL in its first block
        {"*.txt", "", "", {"h"}, {}},
        {"", "", "SRC/", {"h", "cs"}, {"src/x.cs:1:1", "src/z.h:1:1"}},
        {"", "*.cs", "src\\", {}, {"src/Makefile:1:1", "src/y.cpp:1:1", "src/z.h:1:1"}},
        {"*",
         "",
         "*",
         {},
         {"a.txt:1:1", "build:1:1", "crlf.txt:1:10", "long.txt:1:1", "src/Makefile:1:1", "src/x.cs:1:1",
          "src/y.cpp:1:1", "src/z.h:1:1"}},
    };
    for (const auto& c : cases) {
        WorkspaceSearchRequest r = search_request("foo");
        r.case_sensitive = false;
        r.file_glob = c.file_glob;
        r.exclude_glob = c.exclude_glob;
        r.path_filter = c.path_filter;
        r.file_types = c.types;
        // Only first lines, to keep the table short.
        std::set<std::string> first_lines;
        for (const auto& h : hits(r))
            if (h.find(":1:") != std::string::npos) first_lines.insert(h);
        EXPECT_EQ(first_lines, c.hits) << c.file_glob << " | " << c.exclude_glob << " | " << c.path_filter;
    }
}

TEST_F(InProcessSearch, HitObjectsAndPreviews) {
    const JsonValue r = search(search_request("line one"));
    ASSERT_EQ(r.get("hits").size(), 1u) << dump(r);
    const JsonValue& hit = r.get("hits").at(0);
    const std::string root = hit.get("root").as_string();
    const std::string path = hit.get("path").as_string();
    EXPECT_TRUE(std::filesystem::equivalent(path, tree_.dir() / "crlf.txt"));
    EXPECT_EQ(dump(r), R"({"count":1,"fileCount":1,"hits":[{"column":1,"line":1,"path":)" + quote_json_string(path) +
                           R"(,"preview":"line one Foo\r","root":)" + quote_json_string(root) +
                           R"(}],"ok":true,"truncated":false})");

    const JsonValue long_line = search(search_request("zzz"));
    ASSERT_EQ(long_line.get("hits").size(), 1u);
    EXPECT_EQ(long_line.get("hits").at(0).get("preview").as_string(), "Foo" + std::string(237, 'z') + "...");
    EXPECT_EQ(long_line.get("hits").at(0).get("column").as_int64(0), 4);
}

TEST_F(InProcessSearch, RegexBeyondTheMatchersLimits) {
    // Beyond the matcher's limits: the search ends with an error instead of
    // answering as if the line held no match.
    tree_.file("as.txt", std::string(64, 'a') + "\n");
    WorkspaceSearchRequest nested = search_request("(a*)*b|c");
    nested.regex = true;
    EXPECT_EQ(dump(search(nested)), R"({"error":"regular expression too complex","hits":[],"ok":false})");
}

// The committed tree with links: a file link to .env, a file link and a
// folder link pointing out of the root, a folder link inside it. Only what
// physically lies below the root, and is not sensitive, is searched. (Wine
// shows links to files as plain files; there the file actually opened is
// judged, as by workspace_read_file.)
TEST(InProcessSearchLinks, NothingIsSearchedThroughALink) {
    WorkspaceSearchRequest request = search_request("e");
    request.max_results = 1000;
    const JsonValue result = search_on(platform::system_host(), {utf8(link_fixture("scope"))}, request);
    std::set<std::string> files;
    for (const auto& hit : result.get("hits").elements())
        files.insert(std::filesystem::path(hit.get("path").as_string()).filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"plain.txt", "note.txt"})) << dump(result);
    EXPECT_EQ(result.get("count").as_int64(0), 2);
}

// What the file system answers for one file decides for that file alone:
// one that cannot be opened, fails to read, or turns out once opened to lie
// elsewhere or be sensitive, gives no hits, and the search goes on to the
// next file.
TEST(InProcessSearchFiles, EachFileStandsAlone) {
    using Call = FakeHost::Call;
    const WideString b = memory_path("w/b.txt");
    const struct {
        const char* what;
        std::function<void(FakeHost&)> arrange;
        std::set<std::string> files;
    } cases[] = {
        {"nothing fails", [](FakeHost&) {}, {"a.txt", "b.txt", "c.txt"}},
        {"open refused", [&](FakeHost& f) { f.refuse(Call::Open, b); }, {"a.txt", "c.txt"}},
        {"read fails", [&](FakeHost& f) { f.refuse(Call::Read, b); }, {"a.txt", "c.txt"}},
        {"opened file lies elsewhere",
         [&](FakeHost& f) { f.report_final_path(b, memory_path("v/b.txt")); },
         {"a.txt", "c.txt"}},
        {"opened file is sensitive",
         [&](FakeHost& f) { f.report_final_path(b, memory_path("w/b.key")); },
         {"a.txt", "c.txt"}},
    };
    for (const auto& c : cases) {
        FakeHost files;
        for (const char* name : {"w/a.txt", "w/b.txt", "w/c.txt"})
            files.add_file(memory_path(name), "needle\n");
        c.arrange(files);
        const JsonValue r = search_on(files, {memory_path_text("w")}, search_request("needle"));
        ASSERT_TRUE(r.get("ok").as_bool(false)) << c.what << ": " << dump(r);
        std::set<std::string> found;
        for (const auto& hit : r.get("hits").elements())
            found.insert(std::filesystem::path(hit.get("path").as_string()).filename().string());
        EXPECT_EQ(found, c.files) << c.what;
    }
}
