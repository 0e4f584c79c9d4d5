// The library bridge: reply lines, quoting, the order in which a way to run
// the bridge is found, and one bridge process driven through its pipes
// (the stand-in executable plays the bridge and the interpreters).
#include <gtest/gtest.h>

#include "broker/memory/library_bridge.h"
#include "memory_fixture.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/process_liveness.h"
#include "tests/support/fake_host.h"
#include "tests/support/scripted_child.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

TEST(BridgeReply, LinesReadAsReplies) {
    struct Case {
        const char* line;
        bool is_reply;
        bool ok;
        const char* result;  // dump of the result when ok
        const char* error;
    };
    const Case cases[] = {
        {R"({"id":1,"ok":true,"result":{"a":1}})", true, true, R"({"a":1})", ""},
        {R"({"id":1,"ok":true})", true, true, "null", ""},
        {R"({"id":1,"ok":true,"result":[]})", true, true, "[]", ""},
        {R"({"id":1,"ok":false})", true, false, "", "bridge returned ok=false"},
        {R"({"id":1,"ok":false,"error":{"code":3}})", true, false, "", "bridge error"},
        {R"({"id":1,"ok":false,"error":null})", true, false, "", "bridge error"},
        {R"({"id":1,"ok":false,"error":"boom"})", true, false, "", "boom"},
        {R"({"id":1,"ok":false,"error":7.5})", true, false, "", "7.5"},
        {R"({"id":1,"ok":false,"error":true})", true, false, "", "true"},
        {R"({"id":1,"ok":"true","result":1})", true, false, "", "bridge returned ok=false"},
        {R"({"id":2,"ok":true,"result":1})", false, false, "", ""},
        {R"({"id":"1","ok":true})", false, false, "", ""},
        // Only the integer itself answers request 1.
        {R"({"id":1.9,"ok":true,"result":[]})", false, false, "", ""},
        {R"({"id":1e5,"ok":true,"result":[]})", false, false, "", ""},
        {R"({"id":1.0,"ok":true,"result":[]})", false, false, "", ""},
        {R"({"id":10,"ok":true,"result":[]})", false, false, "", ""},
        {R"({"id":true,"ok":true,"result":[]})", false, false, "", ""},
        {R"({"ok":true,"result":1})", false, false, "", ""},
        {R"([{"id":1}])", false, false, "", ""},
        {"kmq_vorlen bridge ready", false, false, "", ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        JsonValue result;
        std::string error;
        ASSERT_EQ(read_bridge_reply(c.line, 1, ok, result, error), c.is_reply) << c.line;
        if (!c.is_reply) continue;
        EXPECT_EQ(ok, c.ok) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
        if (c.ok) {
            EXPECT_EQ(dump(result), c.result) << c.line;
        }
    }
}

// Which way to run the bridge is taken, and which interpreters were probed,
// on a fake host: its programs, files and registered Pythons are what the
// test sets, and every probe is a scripted child that writes a warning
// (which must be drained) and then imports, fails or never ends.
class BridgeLocate : public ::testing::Test {
protected:
    FakeHost host;
    BridgeSearch search{&host, &uncancelled_call(), 8000, 1000};
    int probe_exit = 0;
    bool probe_hangs = false;
    std::vector<std::shared_ptr<ChildRecord>> probes;

    void SetUp() override {
        host.set_own_folder(memory_path("program"));
        host.add_folder(memory_path("program"));
        host.on_start([this](const platform::SpawnOptions&) {
            ChildScript script;
            script.chunks.push_back({0, "a warning on the way\n"});
            script.never_exits = probe_hangs;
            script.exit_code = probe_exit;
            auto child = std::make_unique<ScriptedChild>(script, &host.clock());
            probes.push_back(child->record());
            return child;
        });
    }
    // A file at `folder`/<stem><suffix>; `found` also makes it the program
    // the host finds for `stem`.
    WideString program(std::u16string_view stem, const std::string& folder, bool found = true) {
        const WideString path = platform::append_path(memory_path(folder), platform::executable_file_name(stem));
        host.add_file(path);
        if (found) host.set_program(stem, path);
        return path;
    }
    WideString adapter() {
        const WideString path = memory_path("program/vorlen_bridge_adapter.py");
        host.add_file(path);
        return path;
    }
    // The interpreters probed, in order, each checked to run as a probe
    // does: in the program's own folder, contained, input from nowhere.
    std::vector<WideString> probed() const {
        std::vector<WideString> programs;
        for (const platform::SpawnOptions& start : host.starts()) {
            EXPECT_EQ(start.args, (std::vector<std::string>{"-c", "import kmq_vorlen.bridge"}));
            EXPECT_EQ(start.working_directory.u16string(), memory_path("program"));
            EXPECT_TRUE(start.contain);
            EXPECT_EQ(start.in, platform::ChildStream::Null);
            EXPECT_EQ(start.err, platform::ChildStream::Output);
            programs.push_back(start.program.u16string());
        }
        return programs;
    }
};

TEST_F(BridgeLocate, ShippedExecutableWinsWithoutProbing) {
    const WideString shipped = program(u"vorlen", "program/vorlen", false);
    adapter();
    program(u"python", "bin");
    const BridgeLaunch launch = locate_library_bridge(search);
    ASSERT_TRUE(launch.available);
    EXPECT_EQ(launch.executable, shipped);
    EXPECT_EQ(launch.arguments, std::vector<std::string>{"bridge"});
    EXPECT_TRUE(host.starts().empty());
}

TEST_F(BridgeLocate, AdapterRunByTheFirstInterpreterThatImports) {
    const WideString script = adapter();
    // An interpreter two levels above an installed vorlen comes first.
    const WideString installed_python = program(u"python", "install", false);
    program(u"vorlen", "install/Scripts");
    program(u"python3", "bin");
    const BridgeLaunch launch = locate_library_bridge(search);
    ASSERT_TRUE(launch.available) << launch.failure;
    EXPECT_EQ(launch.executable, installed_python);
    EXPECT_EQ(launch.arguments, (std::vector<std::string>{"-u", wide_to_utf8(script)}));
    EXPECT_EQ(probed(), std::vector<WideString>{installed_python});
}

TEST_F(BridgeLocate, AdapterWithoutImportingInterpreterFallsBackToInstalledVorlen) {
    adapter();
    const WideString installed = program(u"vorlen", "tools");
    const WideString python = program(u"python", "bin");
    const WideString python3 = program(u"python3", "bin");
    // The registered interpreters come after those found by name; one that
    // no longer exists is passed over without a probe.
    const WideString registered = program(u"python", "registry/Python312", false);
    host.set_registered_pythons({memory_path("registry/gone/python"), registered});
    probe_exit = 1;
    const BridgeLaunch launch = locate_library_bridge(search);
    ASSERT_TRUE(launch.available) << launch.failure;
    EXPECT_EQ(launch.executable, installed);
    EXPECT_EQ(launch.arguments, std::vector<std::string>{"bridge"});
    EXPECT_EQ(probed(), (std::vector<WideString>{python, python3, registered}));
}

TEST_F(BridgeLocate, ModuleRunAndFailureTexts) {
    const WideString python3 = program(u"python3", "bin");
    BridgeLaunch launch = locate_library_bridge(search);
    ASSERT_TRUE(launch.available);
    EXPECT_EQ(launch.executable, python3);
    EXPECT_EQ(launch.arguments, (std::vector<std::string>{"-m", "kmq_vorlen.bridge"}));

    probe_exit = 1;
    launch = locate_library_bridge(search);
    EXPECT_FALSE(launch.available);
    EXPECT_EQ(launch.failure, "Python could not import VORLEN (exit 1)");

    // A probe that never ends is ended at its time limit on the host's
    // clock and counts as exit code 1; no real time passes.
    probe_hangs = true;
    search.probe_wait_ms = 300;
    const std::uint64_t start = host.monotonic_ms();
    launch = locate_library_bridge(search);
    EXPECT_EQ(launch.failure, "Python could not import VORLEN (exit 1)");
    EXPECT_GE(host.monotonic_ms() - start, 300u);
    EXPECT_LT(host.monotonic_ms() - start, 300u + search.probe_grace_ms + 1000u);
    ASSERT_FALSE(probes.empty());
    EXPECT_GT(probes.back()->kills.load(), 0);

    host.set_program(u"python3", WideString());
    launch = locate_library_bridge(search);
    EXPECT_FALSE(launch.available);
    EXPECT_EQ(launch.failure, kVorlenNotInstalled);
}

TEST_F(BridgeLocate, ProbeStartFailures) {
    const WideString python = program(u"python", "bin");
    BridgeLaunch launch;
    host.refuse(FakeHost::Call::Start, python);
    EXPECT_FALSE(probe_python_bridge(python, launch, search));
    EXPECT_EQ(launch.failure, "Python probe could not start (Windows error 5)");
    // No pipe: no text of its own (the caller's stands).
    launch.failure = "earlier";
    host.fail_next_start({platform::SpawnFailure::Pipe, 0});
    EXPECT_FALSE(probe_python_bridge(memory_path("bin/other"), launch, search));
    EXPECT_EQ(launch.failure, "");
}

// The system's start of a file that is no program at all fails, and says so.
TEST(BridgeProbe, ProbeThatCannotStart) {
    MemoryFolder f;
    ProgramFolderHost host{utf8_to_wide(f.text("program"))};
    std::filesystem::create_directories(f.path("program"));
    const BridgeSearch search{&host, &uncancelled_call(), 8000, 1000};
    // A file named like the interpreter that is no program at all.
    f.write("bin/" + wide_to_utf8(platform::executable_file_name(u"python")), "not a program");
    std::filesystem::permissions(f.path("bin") / std::filesystem::path(platform::executable_file_name(u"python")),
                                 std::filesystem::perms::owner_all);
    BridgeLaunch launch;
    EXPECT_FALSE(probe_python_bridge(
        utf8_to_wide(f.text("bin/" + wide_to_utf8(platform::executable_file_name(u"python")))), launch, search));
    EXPECT_EQ(launch.failure.rfind("Python probe could not start (Windows error ", 0), 0u) << launch.failure;
    EXPECT_EQ(launch.failure.back(), ')');
}

// One bridge process, played by the stand-in shipped beside the program.
class BridgeProcess : public ::testing::Test {
protected:
    MemoryFolder f;
    ScopedEnv log{"VORLEN_STANDIN_LOG", f.text("log.jsonl")};
    ProgramFolderHost host{utf8_to_wide(f.text("program"))};
    BridgeSearch search{&host, &uncancelled_call(), 8000, 1000};

    void SetUp() override {
        f.place_standin("program/vorlen", u"vorlen");
        f.write(
            "ws/.md/workspace_index.json",
            R"({"documents":[{"path":"a.md","title":"Alpha","body":"first note","links":[{"target":"b.md","kind":"related"}]}]})");
    }
    JsonValue params(const std::string& operation) const {
        JsonValue p = JsonValue::object();
        p.set("operation") = operation;
        p.set("query") = "first";
        p.set("path") = "a.md";
        p.set("workspace_root") = f.text("ws");
        return p;
    }
    // Request lines the bridge received, and how often it started.
    std::vector<JsonValue> requests() const {
        std::vector<JsonValue> lines;
        for (const JsonValue& e : log_events(f.read("log.jsonl")))
            if (e.get("event").as_string() == "request") lines.push_back(parse_json(e.get("line").as_string()));
        return lines;
    }
    std::size_t starts() const {
        std::size_t n = 0;
        for (const JsonValue& e : log_events(f.read("log.jsonl")))
            n += e.get("event").as_string() == "start";
        return n;
    }
};

TEST_F(BridgeProcess, BannerAndStaleRepliesAreSkipped) {
    ScopedEnv mode("VORLEN_STANDIN_MODE", "stale");
    LibraryBridge bridge(search);
    std::string error;
    const JsonValue result = bridge.library_call(params("search"), 20000, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(dump(result.get("hits").at(0).get("path")), "\"a.md\"");
    EXPECT_EQ(bridge.state(), BridgeState::Running);
    // The request line is exactly id, method and params.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(
        dump(requests()[0]),
        R"({"id":1,"method":"library","params":{"operation":"search","path":"a.md","query":"first","workspace_root":)" +
            quote_json_string(f.text("ws")) + "}}");
}

TEST_F(BridgeProcess, ExitAfterEachReplyRestartsWithTheNextId) {
    // The stand-in writes its reply and exits at once: the reply must still
    // be read, and the next request starts (and locates) a new process.
    ScopedEnv mode("VORLEN_STANDIN_MODE", "exit_after_one");
    LibraryBridge bridge(search);
    std::string error;
    for (int round = 0; round < 2; ++round) {
        const JsonValue result = bridge.send_request("get", params("get"), 20000, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(dump(result.get("document").get("title")), "\"Alpha\"");
        platform::sleep_ms(200);  // let it be gone before the next request
    }
    EXPECT_EQ(starts(), 2u);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].get("id").as_int64(0), 2);
}

TEST_F(BridgeProcess, FallbackMethodOnlyForSearchRecentGet) {
    ScopedEnv mode("VORLEN_STANDIN_MODE", "no_library");
    LibraryBridge bridge(search);
    std::string error;
    JsonValue result = bridge.library_call(params("recent"), 20000, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(result.get("items").is_array());
    result = bridge.library_call(params("relationships"), 20000, error);
    EXPECT_TRUE(result.is_null());
    EXPECT_EQ(error, "unknown method: library");
    std::vector<std::string> methods;
    for (const JsonValue& r : requests())
        methods.push_back(r.get("method").as_string() + "#" + r.get("id").as_string());
    EXPECT_EQ(methods, (std::vector<std::string>{"library#1", "recent#2", "library#3"}));
}

TEST_F(BridgeProcess, TimeoutExitAndStartFailures) {
    {
        ScopedEnv mode("VORLEN_STANDIN_MODE", "silent");
        LibraryBridge bridge(search);
        std::string error;
        EXPECT_TRUE(bridge.send_request("search", params("search"), 300, error).is_null());
        EXPECT_EQ(error, "bridge request timed out");
        EXPECT_EQ(bridge.state(), BridgeState::Running);  // left running for the next request
    }
    {
        // A bridge that dies without a reply is noticed at once, not at the limit.
        ScopedEnv mode("VORLEN_STANDIN_MODE", "die");
        LibraryBridge bridge(search);
        std::string error;
        const std::uint64_t start = platform::monotonic_ms();
        EXPECT_TRUE(bridge.send_request("search", params("search"), 60000, error).is_null());
        EXPECT_EQ(error, "bridge process exited");
        EXPECT_LT(platform::monotonic_ms() - start, 20000u);
        EXPECT_EQ(bridge.state(), BridgeState::Stopped);
    }
    {
        // A shipped "executable" that is no program.
        f.write("program/vorlen/" + wide_to_utf8(platform::executable_file_name(u"vorlen")), "not a program");
        LibraryBridge bridge(search);
        std::string error;
        EXPECT_TRUE(bridge.send_request("search", params("search"), 1000, error).is_null());
        EXPECT_EQ(error, "CreateProcess failed for VORLEN bridge");
        EXPECT_EQ(bridge.last_error(), "CreateProcess failed");
        EXPECT_EQ(bridge.state(), BridgeState::Failed);
    }
    std::filesystem::remove_all(f.path("program/vorlen"));
    ScopedEnv nothing("PATH", f.text("empty"));
    LibraryBridge bridge(search);
    std::string error;
    EXPECT_TRUE(bridge.library_call(params("search"), 1000, error).is_null());
    EXPECT_EQ(error, kVorlenNotInstalled);
    EXPECT_EQ(bridge.state(), BridgeState::Unavailable);
}

// The bridge's children: what they inherit and that they end with the call.
TEST_F(BridgeProcess, SecretVariablesNeverReachTheBridge) {
    ScopedEnv token("TARVIK_BROKER_TOKEN", "session-token-1");
    ScopedEnv passphrase("TARVIK_SSH_PASSPHRASE", "pass-2");
    ScopedEnv channel("TARVIK_SECRET_INPUT_HANDLE", "7");
    ScopedEnv mode("VORLEN_STANDIN_MODE", "stale");
    LibraryBridge bridge(search);
    std::string error;
    bridge.library_call(params("search"), 20000, error);
    EXPECT_EQ(error, "");
    std::size_t starts_seen = 0;
    for (const JsonValue& e : log_events(f.read("log.jsonl"))) {
        if (e.get("event").as_string() != "start") continue;
        ++starts_seen;
        // The rest of the environment is handed on as it was.
        EXPECT_EQ(dump(e.get("env")),
                  R"({"TARVIK_BROKER_TOKEN":null,"TARVIK_SECRET_INPUT_HANDLE":null,"TARVIK_SSH_PASSPHRASE":null,)"
                  R"("VORLEN_STANDIN_MODE":"stale"})");
    }
    EXPECT_EQ(starts_seen, 1u);
}

TEST_F(BridgeProcess, LargeRequestToABridgeThatDoesNotReadTimesOut) {
    // Far more than any pipe buffer: a blocking write would never return.
    ScopedEnv mode("VORLEN_STANDIN_MODE", "no_read");
    JsonValue p = params("search");
    p.set("query") = std::string(300000, 'q');
    LibraryBridge bridge(search);
    std::string error;
    const std::uint64_t start = platform::monotonic_ms();
    EXPECT_TRUE(bridge.library_call(p, 1500, error).is_null());
    const std::uint64_t took = platform::monotonic_ms() - start;
    EXPECT_EQ(error, "bridge request timed out");
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 15000u);
    // Half a request is in that bridge's input: it is gone, and the next
    // request starts afresh.
    EXPECT_NE(bridge.state(), BridgeState::Running);
}

TEST_F(BridgeProcess, LargeRequestToABridgeThatWritesBeforeReading) {
    // The bridge fills its output pipe before it reads: only a writer that
    // drains it meanwhile gets the request through.
    ScopedEnv mode("VORLEN_STANDIN_MODE", "flood");
    JsonValue p = params("search");
    p.set("query") = "first " + std::string(300000, 'q');
    LibraryBridge bridge(search);
    std::string error;
    const JsonValue result = bridge.library_call(p, 60000, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(result.get("hits").is_array());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].get("params").get("query").as_string().size(), 300006u);
}

TEST_F(BridgeProcess, EverythingTheBridgeStartsEndsWithIt) {
    // The helper leaves the bridge's process group and session where the
    // system allows it (a detached helper); either way it must not
    // outlive the bridge's call.
    const std::string helper = f.place_standin("helper", u"sleeper");
    const WideString setsid = platform::find_executable(u"setsid");
    JsonValue argv = JsonValue::array();
    if (!setsid.empty() && !platform::path_conventions().fold_case_and_separators) argv.push(wide_to_utf8(setsid));
    argv.push(helper);
    argv.push("sleep");
    ScopedEnv spawn("VORLEN_STANDIN_SPAWN", dump(argv));
    ScopedEnv pid_file("VORLEN_STANDIN_PID_FILE", f.text("helper.pid"));
    ScopedEnv mode("VORLEN_STANDIN_MODE", "spawn");
    std::uint32_t pid = 0;
    {
        LibraryBridge bridge(search);
        std::string error;
        bridge.library_call(params("search"), 20000, error);
        EXPECT_EQ(error, "");
        for (int i = 0; i < 500 && f.read("helper.pid").empty(); ++i)
            platform::sleep_ms(10);
        const std::string pid_text = f.read("helper.pid");
        pid = pid_text.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(pid_text));
        ASSERT_NE(pid, 0u);
        EXPECT_TRUE(platform::process_running(pid));
    }
    EXPECT_FALSE(platform::process_running(pid));
}

TEST(BridgeOwnFolder, UnknownOrRelativeFolderStartsNothing) {
    // A planted vorlen/vorlen in the current directory would run if the
    // program's folder were taken as "" or as a relative path: nothing is
    // looked up and nothing is started.
    for (const WideString& folder : {WideString(), WideString(u"."), WideString(u"vorlen/..")}) {
        FakeHost host;
        host.set_own_folder(folder);
        host.set_program(u"vorlen", memory_path("bin/vorlen"));
        host.set_program(u"python", memory_path("bin/python"));
        host.add_file(memory_path("bin/vorlen"));
        host.add_file(memory_path("bin/python"));
        BridgeSearch search;
        search.host = &host;
        EXPECT_FALSE(bridge_directory(search).size());
        const BridgeLaunch launch = locate_library_bridge(search);
        EXPECT_FALSE(launch.available);
        EXPECT_EQ(launch.failure, kVorlenNoOwnFolder);
        BridgeLaunch probed;
        EXPECT_FALSE(probe_python_bridge(u"python", probed, search));
        EXPECT_EQ(probed.failure, kVorlenNoOwnFolder);
        LibraryBridge bridge(search);
        std::string error;
        JsonValue p = JsonValue::object();
        p.set("operation") = "search";
        EXPECT_TRUE(bridge.library_call(p, 2000, error).is_null());
        EXPECT_EQ(error, kVorlenNoOwnFolder);
        EXPECT_EQ(bridge.state(), BridgeState::Unavailable);
        EXPECT_TRUE(host.calls().empty());
    }
}
