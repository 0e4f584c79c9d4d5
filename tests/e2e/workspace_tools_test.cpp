// The workspace tools through the real tarvik-broker: catalogue entries,
// structured results, the Project Scope from the environment, and the
// refusals an agent sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/fs.h"
#include "tests/e2e/rpc_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// Builds the list through JsonValue, so backslashes and quotes in a path come out escaped. The
// same text serves as an environment value and as the content of a scope file.
std::string roots_json(const std::vector<std::string>& roots) {
    JsonValue a = JsonValue::array();
    for (const auto& r : roots)
        a.push(r);
    return dump(a);
}

}  // namespace

TEST(WorkspaceTools, ListedInCatalogueOrder) {
    const RunResult r = run_broker(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                   "\n",
                                   {{"TARVIK_BROKER_TOKEN", "t"}, {"TARVIK_WORKSPACE_ONLY", "1"}});
    const JsonValue tools = parse_json(output_lines(r.out).at(0)).get("result").get("tools");
    std::vector<std::string> names;
    for (const auto& t : tools.elements())
        names.push_back(t.get("name").as_string());
    const auto find = std::find(names.begin(), names.end(), "workspace_find_files");
    ASSERT_NE(find, names.end());
    // Stops the test when the name is the last entry, since the next line dereferences the element
    // after it.
    ASSERT_NE(find + 1, names.end());
    EXPECT_EQ(*(find + 1), "workspace_read_file");
    EXPECT_LE(find - names.begin(), 1);  // only workspace_search may come first
}

TEST(WorkspaceTools, FindAndReadOverMcp) {
    TempTree f;
    // Only this file may show up in the search for "*": the expected count of 1 also proves that
    // .env and node_modules are skipped.
    f.file("app/src/main.c", "int main(void) {\r\n  return 0;\r\n}\r\n");
    f.file("app/.env", "TOKEN=x\n");
    f.file("app/node_modules/m/index.js", "x\n");
    // All five calls go in as one input, and the checks below rely on replies in request order:
    // the reply to id n is lines[n - 1].
    const std::string input =
        call_line(1, "workspace_find_files", R"({"query":"*"})") +
        call_line(2, "workspace_read_file", R"({"path":"src/main.c","line_start":2,"line_end":2})") +
        call_line(3, "workspace_read_file", R"({"path":".env"})") +
        call_line(4, "workspace_read_file", R"({"path":"../app/../../x"})") +
        call_line(5, "workspace_find_files", R"({"query":""})");
    const RunResult r =
        run_broker(input, {{"TARVIK_BROKER_TOKEN", "t"}, {"TARVIK_WORKSPACE_ROOTS", roots_json({f.text("app")})}});
    ASSERT_EQ(r.exit_code, 0);
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;

    // The search reports canonical paths, so the expected root is canonicalised too. Without this
    // the comparison would fail wherever the temporary folder is reached through a link.
    const std::string root = wide_to_utf8(*platform::weakly_canonical(utf8_to_wide(f.text("app"))));
    const std::string sep(1, static_cast<char>(platform::path_conventions().separator));
    const std::string found = R"({"count":1,"files":[{"path":)" +
                              quote_json_string(root + sep + "src" + sep + "main.c") + R"(,"root":)" +
                              quote_json_string(root) + R"(}],"ok":true,"truncated":false})";
    // The result appears twice in a reply, once as quoted text and once as plain JSON. Comparing
    // the whole line also pins the key order.
    EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":)" + quote_json_string(found) +
                            R"(,"type":"text"}],"structuredContent":)" + found + "}}");

    const JsonValue read = parse_json(lines[1]).get("result").get("structuredContent");
    // The line range is inclusive and counts from 1, so 2 to 2 gives one line, with its CRLF kept.
    EXPECT_EQ(read.get("content").as_string(), "  return 0;\r\n");
    EXPECT_EQ(read.get("lineEnd").as_int64(0), 2);
    // Unlike the search, the read joins the root as configured and the path as requested, so the
    // forward slash stays even where the separator is a backslash.
    EXPECT_EQ(read.get("path").as_string(), f.text("app") + sep + "src/main.c");

    // The existing .env and the path that climbs out of the root get the same text, so the refusal
    // does not reveal which reason applied.
    const std::string refused = R"({"error":"file is outside Project Scope or unavailable","ok":false})";
    for (int i : {2, 3}) {
        EXPECT_EQ(lines[i], R"({"id":)" + std::to_string(i + 1) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":)" +
                                quote_json_string(refused) + R"(,"type":"text"}],"isError":true,"structuredContent":)" +
                                refused + "}}");
    }
    EXPECT_EQ(parse_json(lines[4]).get("result").get("structuredContent").get("error").as_string(), "empty query");
}

// The scope file names "one" while the roots variable names "two", so the first answer shows that
// the file takes precedence, and the second that it is read again without a restart.
TEST(WorkspaceTools, ScopeFileIsReadForEveryCall) {
    TempTree f;
    f.file("one/a.txt", "from one\n");
    f.file("two/a.txt", "from two\n");
    f.file("scope.json", roots_json({f.text("one")}));
    // The broker stays up between the two calls while the file changes.
    platform::ChildProcess child;
    platform::SpawnOptions s;
    s.program = built_program("tarvik-broker");
    s.env = {{"TARVIK_BROKER_TOKEN", "t"},
             {"TARVIK_WORKSPACE_SCOPE_FILE", f.text("scope.json")},
             {"TARVIK_WORKSPACE_ROOTS", roots_json({f.text("two")})},
             {"TARVIK_SSH_ASKPASS_MODE", std::nullopt}};
    ASSERT_TRUE(child.start(s));
    auto ask = [&](int id) {
        const std::string line = call_line(id, "workspace_read_file", R"({"path":"a.txt"})");
        EXPECT_TRUE(child.write_input(line.data(), line.size()));
        std::string out;
        char c;
        // Reads single bytes up to the newline, so nothing of a later reply is consumed. The loop
        // also ends when the output closes or a read fails.
        while (child.read_output(&c, 1) == 1 && c != '\n')
            out += c;
        return parse_json(out).get("result").get("structuredContent").get("content").as_string();
    };
    EXPECT_EQ(ask(1), "from one\n");
    // The first reply has arrived by now, so this rewrite cannot affect the first call.
    f.file("scope.json", roots_json({f.text("two")}));
    EXPECT_EQ(ask(2), "from two\n");
    // End of input is what lets the broker finish, so this must come before the wait.
    child.close_input();
    EXPECT_EQ(child.wait(30000), 0);
}

// A file in Latin-1 read whole: the reply is valid UTF-8 with the byte
// replaced, and every other byte as in the file.
TEST(WorkspaceTools, ReadingALatinOneFileGivesValidUtf8) {
    TempTree f;
    // Both bytes would open a three-byte UTF-8 sequence, but a space and a "v" follow instead of
    // continuation bytes.
    f.file("app/legacy.c", "/* caf\xE9 na\xEFve */\nint x;\n");
    const RunResult r =
        run_broker(call_line(1, "workspace_read_file", R"({"path":"legacy.c"})"),
                   {{"TARVIK_BROKER_TOKEN", "t"}, {"TARVIK_WORKSPACE_ROOTS", roots_json({f.text("app")})}});
    ASSERT_EQ(r.exit_code, 0);
    const auto lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(decodes_strictly(lines[0])) << lines[0];
    const JsonValue result = parse_json(lines[0]).get("result").get("structuredContent");
    // EF BF BD is U+FFFD: one per bad byte, with the characters after it intact.
    EXPECT_EQ(result.get("content").as_string(), "/* caf\xEF\xBF\xBD na\xEF\xBF\xBDve */\nint x;\n");
}
