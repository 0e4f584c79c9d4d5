// The tool's entry: argument checks, the choice of engine, and its
// catalogue entry.
#include <gtest/gtest.h>

#include "broker/server/catalog.h"
#include "broker/workspace/workspace_search.h"
#include "tarvik/platform/env.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

class PathVariable {
public:
    explicit PathVariable(const std::string& value) : saved_(platform::env_value("PATH")) {
        platform::env_set("PATH", value);
    }
    ~PathVariable() {
        if (saved_) {
            platform::env_set("PATH", *saved_);
        } else {
            platform::env_unset("PATH");
        }
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace

TEST(WorkspaceSearch, RefusesEmptyQueriesFirstThenMissingRoots) {
    WorkspaceSearchRequest request;
    EXPECT_EQ(run_workspace_search({}, request), R"({"error":"empty query","hits":[],"ok":false})");
    EXPECT_EQ(run_workspace_search({"C:\\r"}, request), R"({"error":"empty query","hits":[],"ok":false})");
    WorkspaceSearchRequest with_query;
    with_query.query = "x";
    EXPECT_EQ(run_workspace_search({}, with_query), R"({"error":"no search roots","hits":[],"ok":false})");
}

TEST(WorkspaceSearch, RipgrepWhenFoundElseInProcess) {
    TempTree tree;
    tree.file("a.txt", "hello\n");
    TempTree tools;
    const auto standin = built_program("rg_standin");
    std::string name = "rg";
    name += standin.extension().string();
    std::filesystem::copy_file(standin, tools.dir() / name);
    WorkspaceSearchRequest request;
    request.query = "hello";

    {
        // The stand-in answers with its arguments: the query is among them.
        PathVariable path(tools.text());
        const JsonValue r = parse_or_fail(run_workspace_search({tree.text()}, request));
        ASSERT_TRUE(r.get("ok").as_bool(false)) << dump(r);
        bool saw_query = false;
        for (const auto& hit : r.get("hits").elements()) {
            EXPECT_FALSE(hit.contains("root"));
            saw_query = saw_query || hit.get("preview").as_string() == "hello";
        }
        EXPECT_TRUE(saw_query) << dump(r);
    }
    {
        PathVariable path(utf8(tree.dir() / "nothing-here"));
        const JsonValue r = parse_or_fail(run_workspace_search({tree.text()}, request));
        ASSERT_EQ(r.get("count").as_int64(0), 1) << dump(r);
        EXPECT_TRUE(r.get("hits").at(0).contains("root"));
        EXPECT_EQ(r.get("hits").at(0).get("preview").as_string(), "hello");
    }
}

TEST(WorkspaceSearch, CatalogueEntry) {
    const JsonValue entry = workspace_search_tool_entry(
        "workspace_search", "Search current Project Scope source files with bounded structured results");
    EXPECT_EQ(
        dump(entry),
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},)"
        R"("description":"Search current Project Scope source files with bounded structured results",)"
        R"("inputSchema":{"additionalProperties":false,"properties":{)"
        R"("case_sensitive":{"type":"boolean"},)"
        R"("exclude_glob":{"description":"Optional additional exclusion","type":"string"},)"
        R"("file_glob":{"description":"Optional file filter such as *.cs","type":"string"},)"
        R"("file_types":{"description":"Optional extensions such as cs, cpp, or h","items":{"type":"string"},"type":"array"},)"
        R"("max_results":{"default":100,"description":"Maximum returned matches","maximum":500,"minimum":1,"type":"integer"},)"
        R"("path_filter":{"description":"Optional scoped path glob or fragment","type":"string"},)"
        R"("query":{"description":"Text or regular expression to search for","type":"string"},)"
        R"("regex":{"type":"boolean"},)"
        R"("scope":{"description":"Optional Project Scope root name or exact root path","type":"string"}},)"
        R"("required":["query"],"type":"object"},"name":"workspace_search"})");
    const JsonValue list = build_tool_list();
    ASSERT_GT(list.size(), 0u);
    EXPECT_EQ(dump(list.at(0)), dump(entry));
}
