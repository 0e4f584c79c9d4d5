// workspace_search through the real tarvik-broker: the engine it picks
// (never a ripgrep planted in its current directory), the reply lines, and
// queries that must neither crash nor hang it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "broker/workspace/ripgrep_search.h"
#include "core/json_value.h"
#include "tarvik/platform/clock.h"
#include "tests/e2e/rpc_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// Borrows the extension of a built program's path: "rg" becomes "rg.exe" on Windows and stays "rg"
// where programs have no extension.
std::string exe_name(const std::string& name) {
    return name + built_program("x").extension().string();
}

// Runs tarvik-broker in `cwd` with the roots and PATH given; returns its
// reply lines.
std::vector<std::string> converse(const std::vector<std::string>& requests, const std::string& root,
                                  const std::string& path, const std::filesystem::path& cwd) {
    // The root is quoted as JSON, so a backslash survives: C:\r is written as "C:\\r" inside the
    // array.
    std::string roots = "[";
    roots += quote_json_string(root);
    roots += "]";
    platform::SpawnOptions spawn;
    spawn.program = built_program("tarvik-broker");
    spawn.working_directory = cwd;
    spawn.env = {{"TARVIK_BROKER_TOKEN", "t"},
                 {"TARVIK_SSH_ASKPASS_MODE", std::nullopt},
                 {"TARVIK_WORKSPACE_SCOPE_FILE", std::nullopt},
                 {"TARVIK_WORKSPACE_ROOTS", roots},
                 {"PATH", path}};
    platform::ChildProcess child;
    // Callers get one line that is no valid reply, so their content checks fail even where the
    // line count happens to fit.
    if (!child.start(spawn)) return {"not started"};
    std::string input;
    // call() already ends its line, while a request written by hand may not. Without a line feed
    // the broker would drop the last request.
    for (const auto& r : requests)
        input += r.ends_with('\n') ? r : r + "\n";
    // Input is written from a second thread because it can exceed what a pipe holds. On a single
    // thread, the broker could block on unread replies while the test blocks on unread requests.
    // Closing the input is what lets the broker finish.
    std::thread writer([&] {
        child.write_input(input.data(), input.size());
        child.close_input();
    });
    std::string out;
    char buf[65536];
    for (std::int64_t n; (n = child.read_output(buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    // The thread uses input and child by reference, so it must end before either goes out of
    // scope.
    writer.join();
    EXPECT_EQ(child.wait(60000), 0);
    const auto lines = output_lines(out);
    // Done here so that every conversation in these tests is also checked for well-formed UTF-8.
    for (const auto& line : lines)
        EXPECT_TRUE(decodes_strictly(line)) << line;
    return lines;
}

std::string call(int id, const std::string& arguments) {
    return call_line(id, "workspace_search", arguments);
}

JsonValue structured(const std::string& line) {
    return parse_json(line).get("result").get("structuredContent");
}

}  // namespace

TEST(SearchProcess, PlantedRipgrepInTheCurrentDirectoryNeverRuns) {
    TempTree checkout;
    checkout.file("src/a.txt", "hello world\n");
    // The checkout holds a program named like ripgrep, in its top folder
    // and in folders that relative PATH entries name.
    for (const char* dir : {"", "tools"}) {
        // For the empty name this is the checkout folder itself, which exists already; for "tools"
        // it creates the folder that copy_file needs.
        std::filesystem::create_directories(checkout.dir() / dir);
        std::filesystem::copy_file(built_program("rg_standin"), checkout.dir() / dir / exe_name("rg"));
    }
    const std::string sep = built_program("x").extension() == ".exe" ? ";" : ":";
    // With ':' the PATH is ".:tools::.\tools": the current directory, a relative folder, an empty
    // entry and a relative folder spelled with a backslash.
    const auto lines = converse({call(1, R"({"query":"HELLO"})")}, checkout.text(),
                                std::string(".") + sep + "tools" + sep + sep + ".\\tools", checkout.dir());
    ASSERT_EQ(lines.size(), 1u);
    const JsonValue r = structured(lines[0]);
    // The in-process engine answered: its hits carry the root.
    ASSERT_EQ(r.get("count").as_int64(0), 1) << lines[0];
    const JsonValue& hit = r.get("hits").at(0);
    // equivalent() asks whether two paths lead to the same file, so a different spelling of the
    // temporary folder does not fail the test.
    EXPECT_TRUE(std::filesystem::equivalent(hit.get("root").as_string(), checkout.dir()));
    EXPECT_TRUE(std::filesystem::equivalent(hit.get("path").as_string(), checkout.dir() / "src" / "a.txt"));
    EXPECT_EQ(hit.get("preview").as_string(), "hello world");
}

TEST(SearchProcess, RipgrepFromPathAndTheReplyLine) {
    TempTree tools;
    std::filesystem::copy_file(built_program("rg_standin"), tools.dir() / exe_name("rg"));
    const auto lines = converse({call(7, R"({"query":"-say \"hi\" \\","file_types":[".cs"],"max_results":1})")},
                                "C:\\r", tools.text(), tools.dir());
    ASSERT_EQ(lines.size(), 1u);
    // With a limit of 1 the stand-in's first argument is the one hit.
    const std::string object =
        R"({"count":1,"fileCount":1,"hits":[{"column":1,"line":1,"path":"argv","preview":"--no-config"}],"ok":true,"truncated":true})";
    // The same object appears twice, quoted as text and as structuredContent, and isError is
    // absent because the search succeeded.
    EXPECT_EQ(lines[0], R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":)" + quote_json_string(object) +
                            R"(,"type":"text"}],"structuredContent":)" + object + "}}");

    const auto all = converse({call(8, R"({"query":"-say \"hi\" \\","file_types":[".cs"],"max_results":500})")},
                              "C:\\r", tools.text(), tools.dir());
    ASSERT_EQ(all.size(), 1u);
    const JsonValue hits = structured(all[0]).get("hits");
    // Guards the index arithmetic below: size() is unsigned, so size() - 2 would wrap around on an
    // empty list.
    ASSERT_GE(hits.size(), 4u);
    // The query starts with a dash and holds quotes and a backslash, yet must arrive as one
    // unchanged argument just before the root.
    EXPECT_EQ(hits.at(hits.size() - 2).get("preview").as_string(), "-say \"hi\" \\");
    EXPECT_EQ(hits.at(hits.size() - 1).get("preview").as_string(), "C:\\r");
}

TEST(SearchProcess, ErrorsAndHostileQueriesLeaveTheServerAnswering) {
    TempTree tree;
    tree.file("a.txt", std::string(200000, 'a') + "\nok line\n");
    const std::string deep = std::string(50000, '(') + std::string(50000, ')');
    const std::vector<std::string> requests = {
        call(1, R"({"query":""})"),
        call(2, R"({"query":"(","regex":true})"),
        // No literal every match must hold, so every line meets the matcher.
        call(3, R"({"query":"(a*)*b|c","regex":true})"),
        call(4, R"({"query":)" + quote_json_string(deep) + R"(,"regex":true})"),
        call(5, R"({"query":)" + quote_json_string(std::string(1 << 20, 'q')) + "}"),
        call(6, R"({"query":"[^\\s@]+@","regex":true})"),
        call(7, R"({"query":"ok","scope":"no-such-root"})"),
        R"({"jsonrpc":"2.0","id":8,"method":"ping"})",
    };
    const auto lines = converse(requests, tree.text(), tree.text("none"), tree.dir());
    ASSERT_EQ(lines.size(), requests.size());
    const std::string expected[] = {
        R"({"error":"empty query","hits":[],"ok":false})",
        R"({"error":"invalid regular expression","hits":[],"ok":false})",
        R"({"error":"regular expression too complex","hits":[],"ok":false})",
        R"({"error":"invalid regular expression","hits":[],"ok":false})",
        R"({"count":0,"fileCount":0,"hits":[],"ok":true,"truncated":false})",
        R"({"count":0,"fileCount":0,"hits":[],"ok":true,"truncated":false})",
        R"({"error":"no search roots","hits":[],"ok":false})",
    };
    // The ping is answered while a call runs, so it may come before some
    // of them; the calls answer in their order.
    const std::string pong = R"({"id":8,"jsonrpc":"2.0","result":{}})";
    std::vector<std::string> calls;
    for (const std::string& line : lines)
        if (line != pong) calls.push_back(line);
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(dump(structured(calls[i])), expected[i]) << i;
        EXPECT_EQ(parse_json(calls[i]).get("result").get("isError").as_bool(false),
                  expected[i].find("\"ok\":false") != std::string::npos)
            << i;
    }
}

// A source file in Latin-1 (and a line whose character straddles the
// preview cut) through both engines: ripgrep where it is installed, the
// in-process engine everywhere. The reply is valid UTF-8, the Latin-1 byte
// one U+FFFD, and the cut character left out whole.
TEST(SearchProcess, LatinOneFilesReachTheAgentAsValidUtf8) {
    TempTree tree;
    tree.file("legacy.c", "/* latinmark caf\xE9 */\n");
    tree.file("wide.txt", "latinmark" + std::string(230, 'w') + "\xE2\x82\xAC" + "tail\n");  // euro at 239..241
    std::vector<std::pair<std::string, std::string>> engines = {{"in process", tree.text("none")}};
    const WideString rg = find_ripgrep(platform::system_host());
    if (!rg.empty()) engines.push_back({"ripgrep", utf8(std::filesystem::path(rg).parent_path())});
    for (const auto& [engine, path] : engines) {
        const auto lines = converse({call(1, R"({"query":"latinmark"})")}, tree.text(), path, tree.dir());
        ASSERT_EQ(lines.size(), 1u) << engine;
        const JsonValue result = structured(lines[0]);
        std::map<std::string, std::string> previews;
        for (const auto& hit : result.get("hits").elements())
            previews[std::filesystem::path(hit.get("path").as_string()).filename().string()] =
                hit.get("preview").as_string();
        EXPECT_EQ(previews["legacy.c"], "/* latinmark caf\xEF\xBF\xBD */") << engine;
        EXPECT_EQ(previews["wide.txt"],
                  "latinmark" + std::string(230, 'w') + (engine == "ripgrep" ? "\xE2\x80\xA6" : "..."))
            << engine;
    }
}
