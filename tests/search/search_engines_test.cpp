// One table of searches run through both engines over the same tree. The
// engines differ in ways the agent can see; each row names them as the
// hits only one engine gives, so that every difference is a stated one.
// ripgrep runs where it is installed (the Linux machines; Windows has
// none), the in-process engine everywhere.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "broker/workspace/inprocess_search.h"
#include "broker/workspace/ripgrep_search.h"
#include "tests/search/search_tree.h"
#include "tests/support/requests.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

using Hits = std::set<std::string>;  // "relative/path:line:column"

struct Engine {
    const char* name;
    bool in_process;
    std::function<JsonValue(const ProjectScope&, const WorkspaceSearchRequest&)> run;
};

WorkspaceContext on_system(const ProjectScope& roots) {
    WorkspaceContext context;
    context.scope = roots;
    context.host = &platform::system_host();
    return context;
}

std::vector<Engine> engines() {
    std::vector<Engine> list = {
        {"in process", true, [](const ProjectScope& roots, const WorkspaceSearchRequest& request) {
             WorkspaceContext context;
             context.scope = roots;
             context.host = &platform::system_host();
             return search_in_process(context, request);
         }}};
    const WideString rg = find_ripgrep(platform::system_host());
    if (!rg.empty()) {
        list.push_back({"ripgrep", false, [rg](const ProjectScope& roots, const WorkspaceSearchRequest& request) {
                            return run_ripgrep_search(on_system(roots), request, rg);
                        }});
    }
    return list;
}

class BothEngines : public ::testing::Test {
protected:
    void SetUp() override { plant_search_tree(tree_); }

    // The hits, with each hit's path checked to lie below the root.
    Hits hits(const Engine& engine, const WorkspaceSearchRequest& r, JsonValue* result = nullptr) {
        const JsonValue answer = engine.run({tree_.text()}, r);
        EXPECT_TRUE(answer.get("ok").as_bool(false)) << engine.name << ": " << dump(answer);
        Hits out;
        for (const auto& hit : answer.get("hits").elements()) {
            // Only the in-process engine names the root, its canonical form.
            EXPECT_EQ(hit.contains("root"), engine.in_process) << dump(hit);
            if (engine.in_process) {
                EXPECT_EQ(hit.get("root").as_string(), tree_.text()) << dump(hit);
            }
            std::string path = hit.get("path").as_string();
            EXPECT_TRUE(path.starts_with(tree_.text())) << engine.name << ": " << path;
            path = path.substr(std::min(path.size(), tree_.text().size() + 1));
            for (auto& c : path)
                if (c == '\\') c = '/';
            out.insert(path + ":" + dump(hit.get("line")) + ":" + dump(hit.get("column")));
        }
        if (result) *result = answer;
        return out;
    }

    TempTree tree_;
};

Hits unite(Hits a, const Hits& b) {
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(BothEngines, SameTableWithStatedDifferences) {
    struct Row {
        const char* what;
        WorkspaceSearchRequest request;
        Hits both, in_process_only, ripgrep_only;
    };
    WorkspaceSearchRequest typed = search_request("Foo", false, true);
    typed.file_types = {".cs", "", "cpp"};
    WorkspaceSearchRequest globbed = search_request("foo");
    globbed.file_glob = "*.txt";
    WorkspaceSearchRequest excluded = search_request("foo");
    excluded.exclude_glob = "*.txt";
    const Row rows[] = {
        {"literal, any case",
         search_request("foo"),
         {"a.txt:1:1", "a.txt:2:1", "a.txt:3:1", "build:1:1", "crlf.txt:1:10", "long.txt:1:1", "src/Makefile:1:1",
          "src/x.cs:1:1", "src/y.cpp:1:1", "src/z.h:1:1"},
         // Both pass over a file with a NUL in its first block. The second
         // exclusion list (coverage, .cache) is the in-process engine's,
         // which also ignores letter case in excluded names; ripgrep's
         // exclusion globs do not.
         {},
         {"coverage/c.txt:1:1", "src/Node_Modules/n.txt:1:1"}},
        {"literal, exact case", search_request("FOO", false, true), {"a.txt:3:1"}, {}, {}},
        {"literal dot", search_request("a.b"), {"a.txt:4:3"}, {}, {}},
        {"regular expression", search_request("a.b", true), {"a.txt:4:3", "a.txt:5:1"}, {}, {}},
        {"regular expression with a literal", search_request(R"(\w+\s+a\.b)", true), {"a.txt:4:1"}, {}, {}},
        // An empty type means "no extension" in process; ripgrep gets no glob for it.
        {"file types", typed, {"src/x.cs:1:1", "src/y.cpp:1:1"}, {"build:1:1", "src/Makefile:1:1"}, {}},
        // ripgrep lets its last matching glob decide: the file glob lets
        // files below excluded folders back in.
        {"file glob",
         globbed,
         {"a.txt:1:1", "a.txt:2:1", "a.txt:3:1", "crlf.txt:1:10", "long.txt:1:1"},
         {},
         {"coverage/c.txt:1:1", "node_modules/m.txt:1:1", "src/Node_Modules/n.txt:1:1"}},
        {"exclusion glob",
         excluded,
         {"build:1:1", "src/Makefile:1:1", "src/x.cs:1:1", "src/y.cpp:1:1", "src/z.h:1:1"},
         {},
         {}},
    };
    for (const Engine& engine : engines()) {
        for (const Row& row : rows) {
            const Hits expected = unite(row.both, engine.in_process ? row.in_process_only : row.ripgrep_only);
            EXPECT_EQ(hits(engine, row.request), expected) << engine.name << ": " << row.what;
        }
    }
}

TEST_F(BothEngines, PreviewsLimitsAndErrors) {
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "needle\n";
    tree_.file("many.txt", many);
    for (const Engine& engine : engines()) {
        // Previews: the in-process engine keeps a '\r' and cuts with "...",
        // ripgrep strips line ends and cuts with U+2026.
        JsonValue result;
        hits(engine, search_request("line one"), &result);
        ASSERT_EQ(result.get("count").as_int64(0), 1) << engine.name;
        EXPECT_EQ(result.get("hits").at(0).get("preview").as_string(),
                  engine.in_process ? "line one Foo\r" : "line one Foo");
        hits(engine, search_request("zzz"), &result);
        ASSERT_EQ(result.get("count").as_int64(0), 1) << engine.name;
        EXPECT_EQ(result.get("hits").at(0).get("preview").as_string(),
                  "Foo" + std::string(237, 'z') + (engine.in_process ? "..." : "\xE2\x80\xA6"));

        // Limits: any limit of 1 or less gives one hit; reaching the limit
        // counts as truncation.
        for (const auto& [limit, count] : {std::pair<std::int32_t, std::int64_t>{1, 1}, {0, 1}, {-5, 1}, {800, 800}}) {
            WorkspaceSearchRequest r = search_request("needle");
            r.max_results = limit;
            hits(engine, r, &result);
            EXPECT_EQ(result.get("count").as_int64(-1), count) << engine.name << " " << limit;
            EXPECT_EQ(result.get("hits").size(), static_cast<std::size_t>(count)) << engine.name;
            EXPECT_EQ(result.get("fileCount").as_int64(-1), 1) << engine.name;
            EXPECT_TRUE(result.get("truncated").as_bool(false)) << engine.name << " " << limit;
        }
        WorkspaceSearchRequest all = search_request("needle");
        all.max_results = 2000;
        hits(engine, all, &result);
        EXPECT_EQ(result.get("count").as_int64(-1), 1000) << engine.name;
        EXPECT_FALSE(result.get("truncated").as_bool(true)) << engine.name;

        // An expression that does not compile: an error in process, no
        // hits from ripgrep (its error text is not JSON).
        EXPECT_EQ(dump(engine.run({tree_.text()}, search_request("(", true))),
                  engine.in_process ? R"({"error":"invalid regular expression","hits":[],"ok":false})"
                                    : R"({"count":0,"fileCount":0,"hits":[],"ok":true,"truncated":false})");
    }
}
