// The tool's entry: argument checks, the choice of engine, and its
// catalogue entry.
#include <gtest/gtest.h>

#include "broker/server/catalog.h"
#include "broker/workspace/workspace_search.h"
#include "tests/support/fake_host.h"
#include "tests/support/scripted_child.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// The context keeps only a pointer to the host, so the host has to outlive every search run with
// the context.
WorkspaceContext context_of(const ProjectScope& roots, const platform::Host& host) {
    WorkspaceContext context;
    context.scope = roots;
    context.host = &host;
    return context;
}

// The host's call record grows over its whole life, so a caller that wants the lookups of one
// search takes the count before and after it. Each comparison adds 0 or 1.
std::size_t ripgrep_lookups(const FakeHost& host) {
    std::size_t n = 0;
    for (const auto& call : host.calls())
        n += call.call == FakeHost::Call::FindProgram && call.path == u"rg";
    return n;
}

// One ripgrep match message for `path`, line 1.
std::string match_line(const std::string& path, const std::string& text) {
    JsonValue message = JsonValue::object();
    message.set("type") = "match";
    // `data` refers into `message`, so it is filled in place and `message` must stay where it is
    // until the last use of `data`.
    JsonValue& data = message.set("data");
    data.set("path").set("text") = path;
    data.set("lines").set("text") = text + "\n";
    data.set("line_number") = 1;
    JsonValue submatch = JsonValue::object();
    submatch.set("start") = 0;
    data.set("submatches").push(std::move(submatch));
    // JSON writes the line feed inside the matched text as an escape, so the one added here is the
    // only raw one and ends the message.
    return dump(message) + "\n";
}

}  // namespace

TEST(WorkspaceSearch, RefusesEmptyQueriesFirstThenMissingRoots) {
    // Neither looks for ripgrep nor touches a file.
    FakeHost host;
    WorkspaceSearchRequest request;
    // Both faults at once, neither query nor roots: the answer names the query, which fixes the
    // order of the two checks.
    EXPECT_EQ(dump(run_workspace_search(context_of({}, host), request)),
              R"({"error":"empty query","hits":[],"ok":false})");
    EXPECT_EQ(dump(run_workspace_search(context_of({"C:\\r"}, host), request)),
              R"({"error":"empty query","hits":[],"ok":false})");
    WorkspaceSearchRequest with_query;
    with_query.query = "x";
    EXPECT_EQ(dump(run_workspace_search(context_of({}, host), with_query)),
              R"({"error":"no search roots","hits":[],"ok":false})");
    // One host served all three searches, so an empty record covers each of them.
    EXPECT_TRUE(host.calls().empty());
}

// ripgrep is the host's program "rg": when it is found (and its path is
// short enough for the system to start it), the child the host starts
// answers; otherwise the in-process engine searches the host's files.
TEST(WorkspaceSearch, RipgrepWhenTheHostFindsItElseInProcess) {
    // The same host serves every step below and its records add up, so the order of the steps
    // matters to the counts.
    FakeHost host;
    host.add_file(memory_path("w/a.txt"), "hello\n");
    WorkspaceSearchRequest request;
    request.query = "hello";
    const WorkspaceContext context = context_of({memory_path_text("w")}, host);
    const WideString rg = memory_path("bin/rg");
    {
        host.set_program(u"rg", rg);
        ChildScript script;
        script.chunks.push_back({0, match_line(memory_path_text("w/a.txt"), "hello")});
        // Queued before the search, because the start inside the search is what uses the child up.
        host.queue_child(std::make_unique<ScriptedChild>(script, &host.clock()));
        const JsonValue r = run_workspace_search(context, request);
        ASSERT_EQ(r.get("count").as_int64(0), 1) << dump(r);
        EXPECT_FALSE(r.get("hits").at(0).contains("root"));  // only the in-process engine names it
        const auto starts = host.starts();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].program.u16string(), rg);
        EXPECT_EQ(starts[0].args.back(), memory_path_text("w"));
        EXPECT_FALSE(starts[0].contain);
    }
    // The second path is filled up to exactly 260 units whatever the length of `rg`: with 10
    // units, 250 times 'x' goes in front. `rg` itself must not be longer than 260, or the unsigned
    // subtraction would wrap.
    const struct {
        const char* what;
        WideString path;
    } not_started[] = {
        {"not found", WideString()},
        {"a path of 260 units", WideString(260 - rg.size(), u'x') + rg},
    };
    for (const auto& c : not_started) {
        host.set_program(u"rg", c.path);
        const std::size_t lookups = ripgrep_lookups(host);
        const JsonValue r = run_workspace_search(context, request);
        ASSERT_EQ(r.get("count").as_int64(0), 1) << c.what << ": " << dump(r);
        // A named root shows that the in-process engine answered; the scripted ripgrep's hit had
        // none.
        EXPECT_EQ(r.get("hits").at(0).get("root").as_string(), memory_path_text("w")) << c.what;
        EXPECT_EQ(ripgrep_lookups(host), lookups + 1) << c.what;
        // Still the single start from the first step, so neither path led to an attempt to start a
        // child.
        EXPECT_EQ(host.starts().size(), 1u) << c.what;
    }
    // A start the system refuses answers as before, without hits.
    host.set_program(u"rg", rg);
    // The host's file would match in process, yet the hits stay empty: once a start has been tried
    // and refused, there is no falling back to the other engine.
    host.fail_next_start({platform::SpawnFailure::Pipe, 0});
    EXPECT_EQ(dump(run_workspace_search(context, request)), R"({"error":"CreatePipe failed","hits":[],"ok":false})");
    // The planned failure held for one start only, and the one queued child is long used up, so
    // this start fails with the general error.
    EXPECT_EQ(dump(run_workspace_search(context, request)), R"({"error":"Could not start rg","hits":[],"ok":false})");
}

TEST(WorkspaceSearch, CatalogueEntry) {
    const JsonValue entry = workspace_search_tool_entry(
        "workspace_search", "Search current Project Scope source files with bounded structured results");
    // Compared as one string, with the members in alphabetical order at each level, so any change
    // to a description, default or bound in the schema has to be made here too.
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
    const JsonValue list = tool_list(false);
    ASSERT_GT(list.size(), 0u);
    // Ties the name and description passed in above to those the catalogue really uses, and the
    // tool to the first place in the list.
    EXPECT_EQ(dump(list.at(0)), dump(entry));
}
