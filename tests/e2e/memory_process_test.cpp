// The Memory tools through a copy of the real tarvik-broker: the bridge is
// found beside that copy or on the search path, never in the current
// directory, and answers reach the agent as exact structured results. With
// Python (Linux) the stand-in library answers from a real SQLite index.
#include <gtest/gtest.h>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/process.h"
#include "tests/memory/memory_fixture.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// `arguments` goes in as raw JSON, so it must already be a valid object, and `tool` is not escaped
// either. The closing line feed ends the request; a last line without one is dropped and gets no
// reply.
std::string call(int id, const std::string& tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + arguments + "}}\n";
}

// A copy of tarvik-broker in <folder>/program, run in `cwd` with `roots`.
class BrokerCopy {
public:
    // The copy gives the broker a program folder inside the fixture, so a test decides what lies
    // beside the executable. copy_file throws when the target exists, so a MemoryFolder can take
    // one BrokerCopy; run() may be called on it repeatedly and starts a new process each time.
    explicit BrokerCopy(const MemoryFolder& f) : f_(f) {
        const auto original = built_program("tarvik-broker");
        std::filesystem::create_directories(f.path("program"));
        program_ = f.path("program") / original.filename();
        std::filesystem::copy_file(original, program_);
    }
    // The structuredContent of every reply, as compact JSON text.
    std::vector<std::string> run(const std::string& input, const std::vector<std::string>& roots, Env env,
                                 const std::string& cwd = "") const {
        // Roots are given relative to the fixture folder and passed as a JSON array of full path
        // texts, the form TARVIK_WORKSPACE_ROOTS takes here.
        JsonValue list = JsonValue::array();
        for (const auto& r : roots)
            list.push(f_.text(r));
        RunOptions options;
        options.input = input;
        // std::nullopt removes a variable, so settings in the environment of whoever runs the
        // tests cannot change the outcome.
        for (const char* name : {"TARVIK_WORKSPACE_SCOPE_FILE", "TARVIK_WORKSPACE_ONLY", "VORLEN_STANDIN_MODE"})
            options.env.emplace_back(name, std::nullopt);
        options.env.emplace_back("TARVIK_BROKER_TOKEN", "t");
        options.env.emplace_back("TARVIK_WORKSPACE_ROOTS", dump(list));
        options.env.emplace_back("VORLEN_STANDIN_LOG", f_.text("log.jsonl"));
        // The caller's entries come last so that they win over the defaults above:
        // VORLEN_STANDIN_MODE is first removed and then set again by the test that passes
        // "fail_import".
        for (auto& e : env)
            options.env.push_back(std::move(e));
        // A named `cwd` must already exist in the fixture; the tests create "checkout" by placing
        // files in it before they run the broker.
        options.working_directory = cwd.empty() ? f_.path() : f_.path(cwd);
        const RunResult r = run_program(program_, options);
        std::vector<std::string> contents;
        // One entry per reply line, in the order written. Exit code and start are not looked at
        // here: a broker that never ran gives an empty list, which is why callers assert the size
        // before they index.
        for (const std::string& line : output_lines(r.out))
            contents.push_back(dump(parse_json(line).get("result").get("structuredContent")));
        return contents;
    }

private:
    // Held by reference, so the MemoryFolder must be declared before the BrokerCopy and outlive
    // it.
    const MemoryFolder& f_;
    std::filesystem::path program_;
};

// Gives the text with its surrounding quotes and with backslashes escaped, so a path can be joined
// into expected JSON as it is.
std::string quoted(const std::string& s) {
    return quote_json_string(s);
}

}  // namespace

TEST(MemoryProcess, AnswersFromTheShippedStandIn) {
    MemoryFolder f;
    BrokerCopy broker(f);
    // This is the one bridge to be found: it sits beside the broker copy, while PATH below names a
    // folder that holds no program.
    f.place_standin("program/vorlen", u"vorlen");
    f.write("work/.md/workspace_index.sqlite", "");
    f.write(
        "work/.md/workspace_index.json",
        R"({"results":{"search":{"hits":[{"path":"p"},{"id":1},{"id":1}]}},"documents":[{"path":"d.md","title":"T","body":"b"}]})");
    // Creates the root "work/app" without a database of its own, so the broker has to go up to
    // "work" to find one.
    f.write("work/app/src.c", "");
    const std::vector<std::string> out =
        broker.run(call(1, "memory_search", R"({"project":"app","query":"q","scope":"nothing"})") +
                       call(2, "memory_get", R"({"project":"app","path":"d.md"})") +
                       call(3, "memory_search", R"({"project":"App","query":"q"})"),
                   {"work/app"}, {{"PATH", f.text("empty")}});
    ASSERT_EQ(out.size(), 3u);
    // Only the parent folder holds a database: it is the one workspace.
    EXPECT_EQ(
        out[0],
        R"({"hits":[{"path":"p"},{"id":1}],"message":"","ok":true,"operation":"search","workspaces":[{"ok":true,"result":{"hits":[{"path":"p"},{"id":1},{"id":1}]},"workspace_root":)" +
            quoted(f.text("work")) + "}]}");
    EXPECT_EQ(JsonValue(parse_json(out[1]).get("document")).get("title").as_string(), "T");
    EXPECT_EQ(out[2], R"({"message":"Memory project is not in current Project Scope","ok":false})");
    // What the bridge was sent, and where it ran: the program's folder.
    std::vector<std::string> requests;
    std::vector<std::string> dirs;
    for (const JsonValue& e : log_events(f.read("log.jsonl"))) {
        if (e.get("event").as_string() == "request") requests.push_back(e.get("line").as_string());
        if (e.get("event").as_string() == "start") dirs.push_back(e.get("cwd").as_string());
    }
    // Three calls but two requests: the refused project never reaches the bridge.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0],
        R"({"id":1,"method":"library","params":{"operation":"search","project":"app","query":"q","source":"local","workspace_root":)" +
            quoted(f.text("work")) + "}}");
    EXPECT_EQ(dirs, (std::vector<std::string>{f.text("program"), f.text("program")}));  // one bridge per call
}

TEST(MemoryProcess, NothingPlantedInTheCurrentDirectoryRuns) {
    MemoryFolder f;
    BrokerCopy broker(f);
    f.write("work/app/.md/workspace_index.sqlite", "");
    // The names an interpreter might be searched under, all placed in the folder the broker will
    // run in.
    for (const char16_t* name : {u"python", u"python3", u"py"})
        f.place_standin("checkout", name);
    f.place_standin("checkout/vorlen", u"vorlen");
    // The raw string needs its own delimiter x, because the message contains a bracket followed by
    // a quote, which would end a plain R"( literal early.
    const std::string not_installed =
        R"x({"hits":[],"message":"VORLEN not installed (vorlen / python -m kmq_vorlen.bridge not found)","ok":false,"operation":"search","workspaces":[{"message":"VORLEN not installed (vorlen / python -m kmq_vorlen.bridge not found)","ok":false,"workspace_root":)x" +
        quoted(f.text("work/app")) + "}]}";
    // Relative and empty PATH entries would name the current directory.
    const char sep = platform::path_conventions().fold_case_and_separators ? ';' : ':';
    // On Linux this gives ".::vorlen:" and then the last folder, which splits into ".", an empty
    // entry, "vorlen" and one full path. Run from "checkout", the first three would lead to the
    // planted programs; the last holds none.
    const std::string path = std::string(".") + sep + sep + "vorlen" + sep + f.text("empty");
    const auto out = broker.run(call(1, "memory_search", R"({"project":"app","query":"q"})"), {"work/app"},
                                {{"PATH", path}}, "checkout");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], not_installed);
    EXPECT_EQ(f.read("log.jsonl"), "");  // none of the planted programs ran
}

// An interpreter found on the search path runs the library's module: the
// first call starts it once as the bridge (no interpreter is started only
// to see whether it imports the library), later calls start it again
// without a search; without the library each interpreter is started once.
TEST(MemoryProcess, OneInterpreterStartPerCall) {
    MemoryFolder f;
    BrokerCopy broker(f);
    f.write("work/app/.md/workspace_index.sqlite", "");
    f.write("work/app/.md/workspace_index.json", R"({"results":{"search":{"hits":[{"path":"p"}]}}})");
    // Both names are on the search path, so a start of the second after the first has worked would
    // show as an extra entry in the log.
    f.place_standin("bin", u"python");
    f.place_standin("bin", u"python3");
    const std::string search = R"({"project":"app","query":"q"})";
    // Reads the whole log again on each call, so the starts add up over broker runs until the log
    // is removed. The logged arguments leave out the program, so python and python3 look alike
    // here and are told apart by count alone.
    auto starts = [&] {
        std::vector<std::string> argv;
        for (const JsonValue& e : log_events(f.read("log.jsonl")))
            if (e.get("event").as_string() == "start") argv.push_back(dump(e.get("argv")));
        return argv;
    };
    auto out = broker.run(
        call(1, "memory_search", search) + call(2, "memory_search", search) + call(3, "memory_search", search),
        {"work/app"}, {{"PATH", f.text("bin")}});
    ASSERT_EQ(out.size(), 3u);
    for (const std::string& answer : out)
        EXPECT_EQ(parse_json(answer).get("ok").as_bool(false), true) << answer;
    const std::string module_run = R"(["-m","kmq_vorlen.bridge"])";
    EXPECT_EQ(starts(), (std::vector<std::string>{module_run, module_run, module_run}));

    // Starts the count afresh for the second run.
    std::filesystem::remove(f.path("log.jsonl"));
    // A failed import is not remembered: two calls with two interpreters each make four starts.
    out = broker.run(call(1, "memory_search", search) + call(2, "memory_search", search), {"work/app"},
                     {{"PATH", f.text("bin")}, {"VORLEN_STANDIN_MODE", "fail_import"}});
    ASSERT_EQ(out.size(), 2u);
    for (const std::string& answer : out)
        EXPECT_EQ(parse_json(answer).get("message").as_string(), "Python could not import VORLEN (exit 1)");
    // Each call tries python and python3 once.
    EXPECT_EQ(starts(), (std::vector<std::string>(4, module_run)));
}

// The interpreter itself, not a launcher script in front of it (the
// tarvik-broker under test gets a PATH with only the interpreter's folder).
WideString real_interpreter() {
    // The python3 found here may be a wrapper script that needs other programs on PATH, so it is
    // asked for the path of the interpreter behind it.
    const WideString found = platform::find_executable(u"python3");
    if (found.empty()) return {};
    platform::SpawnOptions spawn;
    spawn.program = std::filesystem::path(found);
    // write() rather than print(), since a line feed at the end would become part of the path.
    spawn.args = {"-c", "import sys; sys.stdout.write(sys.executable)"};
    platform::ChildProcess child;
    if (!child.start(spawn)) return {};
    std::string out;
    char buf[4096];
    // Reads to the end of output before waiting, so the child cannot stall on a full pipe.
    for (std::int64_t n; (n = child.read_output(buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    // A timeout or a non-zero exit gives an empty path, which SetUp treats as no Python and skips
    // the test.
    return child.wait(30000) == std::optional<int>(0) ? utf8_to_wide(out) : WideString();
}

// With Python: the stand-in library on a real SQLite index.
class MemoryPython : public ::testing::Test {
protected:
    MemoryFolder f;
    WideString python;
    // Holds the index builder and also the library package, so the same folder serves as
    // PYTHONPATH in env().
    std::string tools = std::string(TARVIK_SOURCE_DIR) + "/tools";

    // GTEST_SKIP in SetUp keeps the test body from running, so the tests can rely on `python`
    // being set and the notes being there.
    void SetUp() override {
        python = real_interpreter();
        if (python.empty() || platform::path_conventions().fold_case_and_separators)
            GTEST_SKIP() << "no Python here (the Windows build is covered by the stand-in executable)";
        // The three notes refer to each other on purpose: storage.md supersedes flat-files.md and
        // names src/db.c, flat-files.md links back to storage, and wo-12.md names storage.md as
        // its work order. These are the four edges expected in FourToolsFromTheIndex.
        f.write("notes/decisions/storage.md",
                "---\nkind: decision\nupdated: 2026-01-02\nsupersedes: decisions/flat-files.md\n"
                "changed_files: src/db.c\n---\n# Store notes in SQLite\nWe keep the index in one SQLite file.\n");
        f.write("notes/decisions/flat-files.md", "# Flat files\nNotes were kept as flat files. See [[storage]].\n");
        f.write("notes/orders/wo-12.md",
                "---\nkind: work_order\nwork_order: decisions/storage.md\n---\n# WO-12\nMigrate.\n");
    }
    // Indexes the shared notes into `root`. It returns void because the ASSERT macros leave the
    // function with a plain return.
    void build_index(const std::string& root, bool fts) const {
        platform::SpawnOptions spawn;
        spawn.program = std::filesystem::path(python);
        spawn.args = {tools + "/build_memory_index.py", f.text("notes"), f.text(root)};
        if (!fts) spawn.args.push_back("--no-fts");
        // Nobody reads the builder's output, and on a pipe it could fill up and block the script.
        spawn.out = platform::ChildStream::Null;
        // Keeps Python from leaving __pycache__ folders in the source tree.
        spawn.env = {{"PYTHONDONTWRITEBYTECODE", "1"}};
        platform::ChildProcess child;
        ASSERT_TRUE(child.start(spawn));
        ASSERT_EQ(child.wait(60000), std::optional<int>(0));
    }
    // PYTHONPATH must stay the last entry, because back() below fills it in. Without the library
    // it stays std::nullopt, which also removes an inherited value that might make the package
    // importable.
    Env env(bool with_library) const {
        Env e = {{"PATH", wide_to_utf8(std::filesystem::path(python).parent_path().u16string())},
                 {"PYTHONDONTWRITEBYTECODE", "1"},
                 {"PYTHONPATH", std::nullopt}};
        if (with_library) e.back().second = tools;
        return e;
    }
};

TEST_F(MemoryPython, FourToolsFromTheIndex) {
    build_index("work/app", true);
    // The same notes without full-text search; both indexes must give the same answers. Both roots
    // end in "app", so one input fits both.
    build_index("plain/app", false);
    BrokerCopy broker(f);
    // 175200 hours are 20 years of 365 days, wide enough that the age of the notes does not
    // matter; the limit of 2 then cuts the three notes to two items.
    const std::string input =
        call(1, "memory_search", R"({"project":"app","query":"sqlite index","limit":5})") +
        call(2, "memory_recent", R"({"project":"app","hours":175200,"limit":2})") +
        call(3, "memory_get", R"({"project":"app","path":"orders/wo-12.md"})") +
        call(4, "memory_relationships", R"({"project":"app","path_or_query":"decisions/storage.md"})");
    for (const char* root : {"work/app", "plain/app"}) {
        const auto out = broker.run(input, {root}, env(true));
        ASSERT_EQ(out.size(), 4u) << root;
        const JsonValue search = parse_json(out[0]);
        // Of the three notes only storage.md contains "SQLite" and "index", so exactly one hit is
        // right.
        ASSERT_EQ(search.get("hits").size(), 1u) << out[0];
        EXPECT_EQ(search.get("hits").at(0).get("path").as_string(), "decisions/storage.md");
        EXPECT_EQ(search.get("hits").at(0).get("title").as_string(), "Store notes in SQLite");
        const JsonValue recent = parse_json(out[1]);
        EXPECT_EQ(recent.get("items").size(), 2u) << out[1];
        const JsonValue get = parse_json(out[2]);
        // The body starts after the front matter, whose values come back as fields such as `kind`.
        EXPECT_EQ(get.get("document").get("body").as_string(), "# WO-12\nMigrate.\n") << out[2];
        EXPECT_EQ(get.get("document").get("kind").as_string(), "work_order");
        std::vector<std::string> edges;
        // Kept in a named variable because a temporary in the range expression could be destroyed
        // before the loop reads its elements.
        const JsonValue relationships = parse_json(out[3]);
        for (const JsonValue& e : relationships.get("workspaces").at(0).get("result").get("relationships").elements())
            edges.push_back(e.get("source").as_string() + " " + e.get("kind").as_string() + " " +
                            e.get("target").as_string());
        // Edges count in both directions: storage.md is the target of the first and last and the
        // source of the two between. The order is part of the check.
        EXPECT_EQ(edges, (std::vector<std::string>{"decisions/flat-files.md related decisions/storage.md",
                                                   "decisions/storage.md supersedes decisions/flat-files.md",
                                                   "decisions/storage.md changed_file src/db.c",
                                                   "orders/wo-12.md work_order decisions/storage.md"}))
            << out[3];
    }
}

TEST_F(MemoryPython, PlantedPackageInTheCurrentDirectoryIsNeverImported) {
    build_index("work/app", true);
    const std::string marker = f.text("imported");
    // "python -m" puts the current directory first on the module path, so a bridge run in
    // "checkout" would import this package, and its __init__.py would leave the marker file at
    // once. The JSON quoting of the path also serves as a Python string literal.
    f.write("checkout/kmq_vorlen/__init__.py", "open(" + quoted(marker) + ", 'w').write('planted')\n");
    f.write("checkout/kmq_vorlen/bridge.py", "");
    BrokerCopy broker(f);
    const std::string input = call(1, "memory_search", R"({"project":"app","query":"sqlite"})");
    // Without the library installed the probe fails; with it, the real one runs.
    auto out = broker.run(input, {"work/app"}, env(false), "checkout");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(parse_json(out[0]).get("message").as_string(), "Python could not import VORLEN (exit 1)");
    // The real library now answers, with storage.md as the one hit, although the planted package
    // has the same name.
    out = broker.run(input, {"work/app"}, env(true), "checkout");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(parse_json(out[0]).get("hits").size(), 1u) << out[0];
    // Checked after both runs, so a planted import in either of them is caught.
    EXPECT_FALSE(std::filesystem::exists(f.path("imported")));
}
