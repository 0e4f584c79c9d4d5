// Argument reading, scope selection and the catalogue entries of the
// workspace tools.
#include <gtest/gtest.h>

#include "broker/server/tool_table.h"
#include "broker/workspace/workspace_tools.h"
#include "tests/support/fake_host.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// The tool's handler on an in-memory file system.
JsonValue call(const std::string& name, const JsonValue& arguments, const ProjectScope& scope, const FakeHost& files) {
    // The context is built afresh for each call and holds a raw pointer to the caller's file
    // system, so `files` has to outlive the handler call. Nothing carries over from one call to
    // the next.
    WorkspaceContext context;
    context.scope = scope;
    context.host = &files;
    if (name == "workspace_find_files") return workspace_find_files_tool(arguments, context);
    if (name == "workspace_read_file") return workspace_read_file_tool(arguments, context);
    // Any name other than the two above lands here, so a mistyped tool name runs a search instead
    // of failing.
    return workspace_search_tool(arguments, context);
}

// Looks the tool up in the real table and returns its entry as JSON text. A missing row yields a
// sentence with the name, which cannot equal an expected entry, so the failed comparison shows
// which tool was absent.
std::string production_entry(std::string_view name) {
    const ToolRow* row = find_tool(name);
    return row != nullptr ? dump(row->entry()) : "no row for " + std::string(name);
}

}  // namespace

TEST(WorkspaceTools, ArgumentsAreReadLeniently) {
    FakeHost files;
    for (const char* name : {"w/f0.txt", "w/f1.txt", "w/f2.txt"})
        files.add_file(memory_path(name), "1\n2\n3\n");
    // The fourth file matches the query 42.5 by name and brings the total to four, so a count of 4
    // means that no smaller limit applied.
    files.add_file(memory_path("w/42.5.txt"), "x\n");
    const ProjectScope scope = {memory_path_text("w")};
    // This lambda hides the function of the same name, so its body needs the leading :: to reach
    // the outer one.
    const auto call = [&](const std::string& name, const std::string& arguments) {
        return ::call(name, parse_json(arguments), scope, files);
    };
    // The limits are chosen so that each reading gives its own count: 2.9 is cut to 2, not rounded
    // to 3, and 1e3 counts as 1, since a limit of 1000 would let all four files through.
    const struct {
        const char* arguments;
        std::int64_t count;
    } finds[] = {
        {R"({"query":"*","max_results":4294967297})", 1},  // low 32 bits: 1
        {R"({"query":"*","max_results":"2"})", 4},         // a numeric string is no number: default
        {R"({"query":"*","max_results":2.9})", 2},
        {R"({"query":"*","max_results":1e3})", 1},
        {R"({"query":42.5})", 1},  // a number is read as its text (no dot in the folder name)
    };
    for (const auto& c : finds) {
        // The fallback -1 matches no row, so a reply without a count fails too.
        EXPECT_EQ(call("workspace_find_files", c.arguments).get("count").as_int64(-1), c.count) << c.arguments;
    }
    // No arguments at all: every default, so the query is empty.
    EXPECT_EQ(dump(::call("workspace_find_files", JsonValue(), scope, files)),
              R"({"error":"empty query","files":[],"ok":false})");

    const JsonValue r = call("workspace_read_file", R"({"path":"f0.txt","line_start":2.5,"line_end":"3"})");
    EXPECT_EQ(r.get("lineStart").as_int64(0), 2);
    EXPECT_EQ(r.get("content").as_string(), "2\n3\n");

    // File bytes are passed through unchanged, whatever their encoding:
    // the tool's text is parsed again on the way out.
    const std::string bytes = "caf\xC3\xA9 \xFF\xFE \x01\x1F \"q\" \\ \t\r";
    // The bytes end in a carriage return, so the added line feed also checks that a CRLF ending
    // survives.
    files.add_file(memory_path("w/odd.txt"), bytes + "\n");
    EXPECT_EQ(call("workspace_read_file", R"({"path":"odd.txt"})").get("content").as_string(), bytes + "\n");
}

TEST(WorkspaceTools, ScopeArgumentSelectsRootsForEveryWorkspaceTool) {
    FakeHost files;
    files.add_file(memory_path("w/alpha/a.txt"), "in alpha\n");
    files.add_file(memory_path("w/beta/b.txt"), "in beta\n");
    files.add_file(memory_path("w/beta/a.txt"), "beta's a\n");
    // Both roots hold an a.txt with different text, so the content shows which root answered.
    // Alpha comes first, and the read without a scope expects its copy.
    const ProjectScope scope = {memory_path_text("w/alpha"), memory_path_text("w/beta")};
    const auto call = [&](const std::string& name, const std::string& arguments) {
        return ::call(name, parse_json(arguments), scope, files);
    };
    EXPECT_EQ(call("workspace_find_files", R"({"query":"*"})").get("count").as_int64(0), 3);
    // The scope matches the root folder's name whatever its case, and beta holds two of the three
    // files.
    EXPECT_EQ(call("workspace_find_files", R"({"query":"*","scope":"BETA"})").get("count").as_int64(0), 2);
    // A scope that matches no root is an error, not a fall back to all roots.
    EXPECT_EQ(call("workspace_find_files", R"({"query":"*","scope":"gamma"})").get("error").as_string(),
              "no search roots");
    EXPECT_EQ(call("workspace_read_file", R"({"path":"a.txt"})").get("content").as_string(), "in alpha\n");
    EXPECT_EQ(call("workspace_read_file", R"({"path":"a.txt","scope":"beta"})").get("content").as_string(),
              "beta's a\n");
    EXPECT_EQ(call("workspace_read_file", R"({"path":"a.txt","scope":"gamma"})").get("error").as_string(),
              "file is outside Project Scope or unavailable");
    // No ripgrep in the context: the in-process engine searches the selected roots.
    EXPECT_EQ(call("workspace_search", R"({"query":"a"})").get("count").as_int64(0), 3);
    // Each file has one line containing an "a", though some have two on it, so the unscoped count
    // of 3 is not a count of occurrences; alpha alone gives 1.
    EXPECT_EQ(call("workspace_search", R"({"query":"a","scope":"alpha"})").get("count").as_int64(0), 1);
}

// The entries exactly as tools/list sends them, descriptions included.
TEST(WorkspaceTools, CatalogueEntries) {
    // Both entries share this fragment. Object keys appear in alphabetical order, so it comes
    // first, straight after the opening brace.
    const std::string annotations =
        R"("annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true})";
    EXPECT_EQ(
        production_entry("workspace_find_files"),
        "{" + annotations +
            R"(,"description":"Find files in current Project Scope without shell traversal","inputSchema":{"additionalProperties":false,"properties":{"max_results":{"default":100,"description":"Maximum returned files","maximum":500,"minimum":1,"type":"integer"},"query":{"description":"Filename or path fragment; * is supported","type":"string"}},"required":["query"],"type":"object"},"name":"workspace_find_files"})");
    // The comparison is on exact text, so a changed default, limit or word fails here. Zero is
    // allowed for line_end but not for line_start, because it stands for the remainder.
    EXPECT_EQ(
        production_entry("workspace_read_file"),
        "{" + annotations +
            R"(,"description":"Read an exact current file or line range within Project Scope","inputSchema":{"additionalProperties":false,"properties":{"line_end":{"default":0,"description":"Last line, or zero for the bounded remainder","maximum":100000000,"minimum":0,"type":"integer"},"line_start":{"default":1,"description":"First line, one-based","maximum":100000000,"minimum":1,"type":"integer"},"max_bytes":{"default":262144,"description":"Maximum returned bytes","maximum":1048576,"minimum":1024,"type":"integer"},"path":{"description":"Absolute scoped path or path relative to a Project Scope root","type":"string"}},"required":["path"],"type":"object"},"name":"workspace_read_file"})");
}
