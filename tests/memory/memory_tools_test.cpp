// Memory tools inside the process: the project's workspaces, the merges,
// and every tool's answer from a scripted bridge on a fake host.
#include <gtest/gtest.h>

#include <map>

#include "broker/memory/memory_context.h"
#include "broker/memory/memory_tools.h"
#include "memory_fixture.h"
#include "tarvik/platform/fs.h"
#include "tests/support/fake_host.h"
#include "tests/support/scripted_child.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// Puts a "|" after each root, so one string comparison checks how many were found, in which order
// and how they are spelled: two roots give "A|B|", and an empty list gives "".
std::string roots_of(const std::vector<MemoryWorkspace>& found) {
    std::string s;
    for (const auto& w : found)
        s += w.root + "|";
    return s;
}

JsonValue args(const std::string& json) {
    return parse_json(json);
}

}  // namespace

TEST(MemoryWorkspaces, RootNameAndDatabases) {
    FakeHost files;
    files.add_file(memory_path("work/.md/workspace_index.sqlite"), "");
    files.add_file(memory_path("work/app/.md/workspace_index.sqlite"), "");
    files.add_file(memory_path("solo/app/x"), "");
    files.add_file(memory_path("dironly/app/.md/workspace_index.sqlite/x"), "");  // a folder, not a file
    files.add_file(memory_path("linked/real/.md/workspace_index.sqlite"), "");
    files.add_link(memory_path("linked/app/.md"), memory_path("linked/real/.md"));
    files.add_folder(memory_path("refused/app"));
    files.add_file(memory_path("refused/app/.md/workspace_index.sqlite"), "");
    files.refuse(FakeHost::Call::Status, memory_path("refused/app/.md/workspace_index.sqlite"));
    const std::string sep(1, static_cast<char>(platform::path_conventions().separator));
    const auto at = memory_path_text;
    struct Case {
        std::vector<std::string> roots;
        const char* project;
        bool matched;
        std::string found;
    };
    const Case cases[] = {
        {{at("work/app")}, "app", true, at("work") + "|" + at("work/app") + "|"},
        {{at("work/App")}, "app", false, ""},
        {{at("work/app") + sep}, "app", false, ""},
        {{at("solo/app")}, "app", true, ""},
        {{at("dironly/app")}, "app", true, ""},
        {{at("solo/app"), at("work/app")}, "app", true, at("work") + "|" + at("work/app") + "|"},
        // A database reached through a linked folder, or one whose status
        // the system refuses, counts as absent.
        {{at("linked/app")}, "app", true, ""},
        {{at("refused/app")}, "app", true, ""},
    };
    for (const Case& c : cases) {
        std::vector<MemoryWorkspace> found;
        EXPECT_EQ(find_memory_workspaces(files, c.roots, c.project, found), c.matched) << c.roots[0];
        EXPECT_EQ(roots_of(found), c.found) << c.roots[0];
        for (const auto& w : found)
            EXPECT_EQ(w.projects, std::vector<std::string>{c.project});
    }
    EXPECT_EQ(memory_root_name("/src/app"), "app");
    EXPECT_EQ(memory_root_name("app"), "app");
    EXPECT_EQ(memory_root_name("/src/app/"), "");
    // A backslash separates only where the system says so (Windows); on
    // POSIX it belongs to the name.
    const bool backslash_separates = platform::is_path_separator(u'\\');
    EXPECT_EQ(memory_root_name("C:\\src\\app"), backslash_separates ? "app" : "C:\\src\\app");
    EXPECT_EQ(memory_root_name("/w/a\\app"), backslash_separates ? "app" : "a\\app");
    EXPECT_EQ(memory_root_name("C:\\src\\app\\"), backslash_separates ? "" : "C:\\src\\app\\");

    MemoryContext context({});
    context.set_workspaces({{"", {"app"}}, {"A", {"app"}}, {"B", {"app"}}, {"A", {"other"}}});
    EXPECT_EQ(roots_of(context.workspaces), "A|B|");
    EXPECT_EQ(context.workspaces[0].projects, std::vector<std::string>{"app"});
}

TEST(MemoryWorkspaces, LinkedDatabaseOrFolderCountsAsAbsent) {
    // A repository must not point the library at another database the user
    // can read, through the file or through its folder. The committed
    // fixture holds both links (plain/ is the control).
    std::vector<std::pair<std::string, bool>> roots = {{"plain/app", true}, {"folder/app", false}};
    // Wine shows a link to a file as a plain file (see the architecture
    // notes), so that case is shown where links to files can be seen.
    const auto fixture = [](const std::string& rel) {
        return wide_to_utf8(source_path("tests/memory/link_fixture/" + rel).make_preferred().u16string());
    };
    if (platform::is_link(utf8_to_wide(fixture("file/app/.md/workspace_index.sqlite"))))
        roots.emplace_back("file/app", false);
    else
        EXPECT_TRUE(windows_paths());
    for (const auto& [root, expected] : roots) {
        std::vector<MemoryWorkspace> found;
        EXPECT_TRUE(find_memory_workspaces(platform::system_host(), {fixture(root)}, "app", found));
        EXPECT_EQ(roots_of(found), expected ? fixture(root) + "|" : "") << root;
    }
}

TEST(MemoryMerge, PathThenIdOnceAndTheLimit) {
    // An item's identity is its path or, when that is missing or empty, its id. The number 7 and
    // the text "7" are the same id, so n 4 is dropped as a repeat of n 2. Items with neither, such
    // as n 3 and n 5, are never duplicates.
    const JsonValue a =
        args(R"({"hits":[{"path":"x","n":1},{"id":7,"n":2},{"n":3},{"path":"","id":"7","n":4},{"n":5}]})");
    const JsonValue b = args(R"({"hits":[{"path":"x","n":6},{"path":"y","n":7},{"n":8}],"items":{"path":"z"}})");
    struct Case {
        std::int32_t limit;
        const char* merged;
    };
    // With limit 20, a gives n 1, 2, 3 and 5, and b adds 7 and 8 because its path "x" was already
    // seen. With limit 3 the list is full before a is finished. A zero or negative limit leaves an
    // empty array.
    const Case cases[] = {
        {20, R"([{"n":1,"path":"x"},{"id":7,"n":2},{"n":3},{"n":5},{"n":7,"path":"y"},{"n":8}])"},
        {3, R"([{"n":1,"path":"x"},{"id":7,"n":2},{"n":3}])"},
        {0, "[]"},
        {-5, "[]"},
    };
    for (const Case& c : cases) {
        // target and seen are carried through all four calls: seen lets an item of a suppress one
        // of b, and the limit counts the whole of target, not what a single call adds.
        JsonValue target = JsonValue::array();
        std::set<std::string> seen;
        merge_memory_items(a, "hits", target, seen, c.limit);
        merge_memory_items(b, "hits", target, seen, c.limit);
        merge_memory_items(b, "items", target, seen, c.limit);  // not an array: nothing
        merge_memory_items(b, "missing", target, seen, c.limit);
        EXPECT_EQ(dump(target), c.merged) << c.limit;
    }
}

// The tools end to end inside this process, on a fake host: the shipped
// bridge beside a pretend program folder is a scripted child that answers
// every request with the literal results set for its workspace (or an
// error naming it), so no process runs and no variable is set.
class MemoryToolAnswers : public ::testing::Test {
protected:
    FakeHost host;
    BridgeSearch search{&host, &uncancelled_call(), nullptr};
    std::map<std::string, JsonValue> results_;  // workspace root -> operation -> result
    std::vector<std::shared_ptr<ChildRecord>> bridges;

    void SetUp() override {
        host.set_own_folder(memory_path("program"));
        host.add_file(platform::append_path(memory_path("program/vorlen"), platform::executable_file_name(u"vorlen")));
        host.on_start([this](const platform::SpawnOptions&) {
            ChildScript script;
            script.never_exits = true;
            script.reply = [this](const std::string& line) { return answer(line); };
            auto child = std::make_unique<ScriptedChild>(script, &host.clock());
            bridges.push_back(child->record());
            return child;
        });
    }
    std::string answer(const std::string& line) const {
        const JsonValue request = parse_json(line);
        const std::string root = request.get("params").get("workspace_root").as_string();
        const std::string operation = request.get("params").get("operation").as_string();
        JsonValue reply = JsonValue::object();
        reply.set("id") = request.get("id");
        const auto found = results_.find(root);
        if (found == results_.end() || !found->second.contains(operation)) {
            reply.set("ok") = false;
            reply.set("error") = "no Memory index at " + root;
        } else {
            reply.set("ok") = true;
            reply.set("result") = found->second.get(operation);
        }
        return dump(reply) + "\n";
    }
    // A Memory database at `root`, whose bridge answers `json`, an object
    // of results by operation.
    void results(const std::string& root, const std::string& json) {
        host.add_file(memory_path(root + "/.md/workspace_index.sqlite"), "");
        results_[ws(root)] = parse_json(json);
    }
    JsonValue run(const std::string& tool, const std::vector<std::string>& roots, const std::string& arguments) const {
        ProjectScope scope;
        for (const auto& r : roots)
            scope.push_back(ws(r));
        const MemoryOperation operation = tool == "memory_search"   ? memory_search
                                          : tool == "memory_recent" ? memory_recent
                                          : tool == "memory_get"    ? memory_get
                                                                    : memory_relationships;
        return run_memory_tool(operation, args(arguments), scope, search);
    }
    static std::string ws(const std::string& rel) { return memory_path_text(rel); }
};

TEST_F(MemoryToolAnswers, SearchMergesWorkspacesInScopeOrder) {
    results("one/app", R"({"search":{"hits":[{"path":"a"},{"path":"b"},{"title":"no identity"}]}})");
    results("two/app", R"({"search":{"hits":[{"path":"b"},{"id":3},{"title":"no identity"}]}})");
    const JsonValue answer = run("memory_search", {"one/app", "two/app"}, R"({"project":"app","query":"q","limit":4})");
    EXPECT_EQ(dump(answer.get("hits")), R"([{"path":"a"},{"path":"b"},{"title":"no identity"},{"id":3}])");
    EXPECT_TRUE(answer.get("ok").as_bool(false));
    EXPECT_EQ(answer.get("message").as_string(), "");
    ASSERT_EQ(answer.get("workspaces").size(), 2u);
    EXPECT_EQ(answer.get("workspaces").at(0).get("workspace_root").as_string(), ws("one/app"));
    EXPECT_EQ(answer.get("workspaces").at(1).get("workspace_root").as_string(), ws("two/app"));
    // One bridge for the call: both workspaces asked through the same
    // process, which the call ends.
    ASSERT_EQ(bridges.size(), 1u);
    EXPECT_EQ(host.starts().size(), 1u);
    const std::string written = bridges[0]->written();
    EXPECT_NE(written.find(quote_json_string(ws("one/app"))), std::string::npos) << written;
    EXPECT_NE(written.find(quote_json_string(ws("two/app"))), std::string::npos) << written;
    EXPECT_TRUE(bridges[0]->destroyed.load() || bridges[0]->kills.load() > 0);
}

TEST_F(MemoryToolAnswers, RecentGetAndNonObjectResults) {
    // "one" is the parent of one/app, so the single root one/app brings in both workspaces, with
    // the parent at index 0.
    results("one",
            R"({"recent":{"hits":[{"path":"h1"}],"items":[{"path":"i1"},{"path":"h1"}]},"get":{"document":"text"}})");
    results("one/app", R"({"recent":[1,2],"get":{"document":{"path":"d","body":"B"}}})");
    JsonValue answer = run("memory_recent", {"one/app"}, R"({"project":"app","limit":2,"hours":5})");
    // "items" is built from the items arrays alone: h1 also stands in the parent's hits, yet that
    // does not make it a repeat here.
    EXPECT_EQ(dump(answer.get("items")), R"([{"path":"i1"},{"path":"h1"}])");
    // A result that is not an object marks only its own workspace as not ok, and is still handed
    // back unchanged under "result".
    EXPECT_EQ(dump(answer.get("workspaces").at(1)),
              R"({"ok":false,"result":[1,2],"workspace_root":)" + quote_json_string(ws("one/app")) + "}");
    EXPECT_TRUE(answer.get("ok").as_bool(false));  // the parent folder's result was an object

    answer = run("memory_get", {"one/app"}, R"({"project":"app","path":"d"})");
    // The parent comes first, but its document is a string; only an object is taken as the
    // document, so the one from one/app is used.
    EXPECT_EQ(dump(answer.get("document")), R"({"body":"B","path":"d"})");

    // Now only the parent's string document is left, so the answer has no document, yet it stays
    // ok because the parent's result is an object.
    results("one/app", R"({"get":null})");
    answer = run("memory_get", {"one/app"}, R"({"project":"app","path":"d"})");
    EXPECT_FALSE(answer.contains("document"));
    EXPECT_TRUE(answer.get("ok").as_bool(false));
}

TEST_F(MemoryToolAnswers, NoDatabaseNotInScopeAndBridgeErrors) {
    host.add_file(memory_path("bare/app/readme"), "");
    EXPECT_EQ(dump(run("memory_search", {"bare/app"}, R"({"project":"app","query":"q"})")),
              R"({"hits":[],"message":"","ok":false,"operation":"search","workspaces":[]})");
    EXPECT_EQ(dump(run("memory_relationships", {"bare/app"}, R"({"project":"app","path_or_query":"q"})")),
              R"({"message":"","ok":false,"operation":"relationships","workspaces":[]})");
    for (const char* project : {R"({"project":"APP"})", R"({})", R"({"project":""})"})
        EXPECT_EQ(dump(run("memory_recent", {"bare/app"}, project)),
                  R"({"message":"Memory project is not in current Project Scope","ok":false})");
    EXPECT_TRUE(host.starts().empty());  // the bridge was never started

    // An error in every workspace is joined into the message.
    host.add_file(memory_path("x/.md/workspace_index.sqlite"), "");
    host.add_file(memory_path("x/app/.md/workspace_index.sqlite"), "");
    const JsonValue answer = run("memory_relationships", {"x/app"}, R"({"project":"app","path_or_query":"q"})");
    const std::string one = "no Memory index at " + ws("x");
    const std::string two = "no Memory index at " + ws("x/app");
    EXPECT_EQ(answer.get("message").as_string(), one + "; " + two);
    EXPECT_EQ(dump(answer.get("workspaces").at(0)), R"({"message":)" + quote_json_string(one) +
                                                        R"(,"ok":false,"workspace_root":)" +
                                                        quote_json_string(ws("x")) + "}");
}
