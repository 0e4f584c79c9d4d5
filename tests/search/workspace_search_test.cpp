// The tool's entry: argument checks, the choice of engine, and its
// catalogue entry.
#include <gtest/gtest.h>

#include "broker/server/catalog.h"
#include "broker/workspace/workspace_search.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// Everything but the scope keeps its default, so each test replaces just the parts it is about.
WorkspaceContext context_of(const ProjectScope& roots) {
    WorkspaceContext context;
    context.scope = roots;
    return context;
}

}  // namespace

TEST(WorkspaceSearch, RefusesEmptyQueriesFirstThenMissingRoots) {
    // Neither looks for ripgrep nor touches a file.
    MemoryFileSystem files;
    // The finder lambda counts its calls here. Both the counter and the file system are captured
    // by reference and outlive the contexts made from them.
    int ripgrep_asked = 0;
    const auto context = [&](const ProjectScope& roots) {
        WorkspaceContext c = context_of(roots);
        c.files = &files;
        // An empty path is how a finder says that ripgrep is not installed. If the checks let a
        // request through, this would lead to the in-process engine, whose file access would then
        // show up in files.calls().
        c.find_ripgrep = [&] {
            ++ripgrep_asked;
            return WideString();
        };
        return c;
    };
    WorkspaceSearchRequest request;
    // Query and roots are both absent here, and the answer names the query: that is what fixes the
    // order of the two checks.
    EXPECT_EQ(dump(run_workspace_search(context({}), request)), R"({"error":"empty query","hits":[],"ok":false})");
    EXPECT_EQ(dump(run_workspace_search(context({"C:\\r"}), request)),
              R"({"error":"empty query","hits":[],"ok":false})");
    WorkspaceSearchRequest with_query;
    with_query.query = "x";
    EXPECT_EQ(dump(run_workspace_search(context({}), with_query)),
              R"({"error":"no search roots","hits":[],"ok":false})");
    // Checked once after all three calls, so a lookup or a file access by one of them is enough to
    // fail the test.
    EXPECT_EQ(ripgrep_asked, 0);
    EXPECT_TRUE(files.calls().empty());
}

TEST(WorkspaceSearch, RipgrepWhenFoundElseInProcess) {
    TempTree tree;
    tree.file("a.txt", "hello\n");
    TempTree tools;
    // The program takes the place of ripgrep under the name "rg" in a folder of its own. It keeps
    // the built file's extension, which Windows needs to run it.
    const auto standin = built_program("rg_standin");
    std::string name = "rg";
    name += standin.extension().string();
    std::filesystem::copy_file(standin, tools.dir() / name);
    WorkspaceSearchRequest request;
    request.query = "hello";
    // Both blocks below share this context and request and differ only in find_ripgrep, so the
    // finder's answer alone decides which engine runs.
    WorkspaceContext context = context_of({tree.text()});

    {
        // The stand-in answers with its arguments: the query is among them.
        context.find_ripgrep = [&] { return (tools.dir() / name).u16string(); };
        const JsonValue r = run_workspace_search(context, request);
        ASSERT_TRUE(r.get("ok").as_bool(false)) << dump(r);
        // One hit with the query as its preview is enough, wherever it stands among the arguments;
        // the test does not tie itself to the rest of the command line.
        bool saw_query = false;
        for (const auto& hit : r.get("hits").elements()) {
            // The in-process engine puts "root" in its hits and ripgrep's hits have none, so this
            // member tells which engine answered.
            EXPECT_FALSE(hit.contains("root"));
            saw_query = saw_query || hit.get("preview").as_string() == "hello";
        }
        EXPECT_TRUE(saw_query) << dump(r);
    }
    {
        context.find_ripgrep = [] { return WideString(); };
        const JsonValue r = run_workspace_search(context, request);
        // The tree has one file with one matching line. The assertion stops the test before at(0)
        // is asked of an empty list.
        ASSERT_EQ(r.get("count").as_int64(0), 1) << dump(r);
        EXPECT_TRUE(r.get("hits").at(0).contains("root"));
        EXPECT_EQ(r.get("hits").at(0).get("preview").as_string(), "hello");
    }
}

TEST(WorkspaceSearch, CatalogueEntry) {
    const JsonValue entry = workspace_search_tool_entry(
        "workspace_search", "Search current Project Scope source files with bounded structured results");
    // The whole entry is compared as text, so a changed description, default or bound fails here.
    // Members are written sorted by key, which keeps the text stable.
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
    // The full list must start with this very entry, so the catalogue cannot carry a different
    // wording of it.
    const JsonValue list = tool_list(false);
    ASSERT_GT(list.size(), 0u);
    EXPECT_EQ(dump(list.at(0)), dump(entry));
}
