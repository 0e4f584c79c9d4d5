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

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

std::string path_list(const std::vector<std::string>& dirs) {
    const char sep = platform::path_conventions().fold_case_and_separators ? ';' : ':';
    std::string list;
    for (const auto& d : dirs) {
        if (!list.empty()) list += sep;
        list += d;
    }
    return list;
}

}  // namespace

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

// Which way to run the bridge is taken, and which interpreters were probed.
class BridgeLocate : public ::testing::Test {
protected:
    MemoryFolder f;
    ScopedEnv log{"VORLEN_STANDIN_LOG", f.text("log.jsonl")};
    ScopedEnv mode{"VORLEN_STANDIN_MODE", ""};
    ProgramFolderHost host{utf8_to_wide(f.text("program"))};
    BridgeSearch search{&host, &uncancelled_call(), 8000, 1000};

    void SetUp() override { std::filesystem::create_directories(f.path("program")); }
    // The working folder of every probe that ran, in order.
    std::vector<std::string> probed() const {
        std::vector<std::string> programs;
        for (const JsonValue& e : log_events(f.read("log.jsonl"))) {
            if (e.get("argv").at(0).as_string() == "-c") programs.push_back(e.get("cwd").as_string());
        }
        return programs;
    }
};

TEST_F(BridgeLocate, ShippedExecutableWinsWithoutProbing) {
    const std::string shipped = f.place_standin("program/vorlen", u"vorlen");
    f.write("program/vorlen_bridge_adapter.py", "");
    f.place_standin("bin", u"python");
    ScopedEnv path("PATH", f.text("bin"));
    const BridgeLaunch launch = locate_library_bridge(search);
    ASSERT_TRUE(launch.available);
    EXPECT_EQ(wide_to_utf8(launch.executable), shipped);
    EXPECT_EQ(launch.arguments, std::vector<std::string>{"bridge"});
    EXPECT_TRUE(probed().empty());
}

TEST_F(BridgeLocate, AdapterRunByTheFirstInterpreterThatImports) {
    f.write("program/vorlen_bridge_adapter.py", "");
    // An interpreter two levels above an installed vorlen comes first.
    const std::string installed_python = f.place_standin("install", u"python");
    f.place_standin("install/Scripts", u"vorlen");
    f.place_standin("bin", u"python3");
    ScopedEnv path("PATH", path_list({f.text("install/Scripts"), f.text("bin")}));
    BridgeLaunch launch = locate_library_bridge(search);
    ASSERT_TRUE(launch.available) << launch.failure;
    EXPECT_EQ(wide_to_utf8(launch.executable), installed_python);
    const std::string adapter =
        wide_to_utf8(platform::append_path(search.host->own_folder(), u"vorlen_bridge_adapter.py"));
    EXPECT_EQ(launch.arguments, (std::vector<std::string>{"-u", adapter}));
    // Probes run in the program's own folder, never the inherited one.
    EXPECT_EQ(probed(), std::vector<std::string>{f.text("program")});
}

TEST_F(BridgeLocate, AdapterWithoutImportingInterpreterFallsBackToInstalledVorlen) {
    f.write("program/vorlen_bridge_adapter.py", "");
    const std::string installed = f.place_standin("tools", u"vorlen");
    f.place_standin("bin", u"python");
    f.place_standin("bin", u"python3");
    ScopedEnv path("PATH", path_list({f.text("tools"), f.text("bin")}));
    ScopedEnv failing("VORLEN_STANDIN_MODE", "fail_import");
    const BridgeLaunch launch = locate_library_bridge(search);
    ASSERT_TRUE(launch.available) << launch.failure;
    EXPECT_EQ(wide_to_utf8(launch.executable), installed);
    EXPECT_EQ(launch.arguments, std::vector<std::string>{"bridge"});
    EXPECT_EQ(probed().size(), 2u);  // python and python3 were both asked
}

TEST_F(BridgeLocate, ModuleRunAndFailureTexts) {
    f.place_standin("bin", u"python3");
    ScopedEnv path("PATH", f.text("bin"));
    BridgeLaunch launch = locate_library_bridge(search);
    ASSERT_TRUE(launch.available);
    EXPECT_EQ(wide_to_utf8(launch.executable),
              f.text("bin/" + wide_to_utf8(platform::executable_file_name(u"python3"))));
    EXPECT_EQ(launch.arguments, (std::vector<std::string>{"-m", "kmq_vorlen.bridge"}));
    {
        ScopedEnv failing("VORLEN_STANDIN_MODE", "fail_import");
        launch = locate_library_bridge(search);
        EXPECT_FALSE(launch.available);
        EXPECT_EQ(launch.failure, "Python could not import VORLEN (exit 1)");
    }
    {
        // A probe that never ends is ended and counts as exit code 1.
        ScopedEnv hanging("VORLEN_STANDIN_MODE", "probe_hang");
        BridgeSearch quick = search;
        quick.probe_wait_ms = 300;
        const std::uint64_t start = platform::monotonic_ms();
        launch = locate_library_bridge(quick);
        EXPECT_LT(platform::monotonic_ms() - start, 6000u);
        EXPECT_EQ(launch.failure, "Python could not import VORLEN (exit 1)");
    }
    ScopedEnv nothing("PATH", f.text("empty"));
    launch = locate_library_bridge(search);
    EXPECT_FALSE(launch.available);
    EXPECT_EQ(launch.failure, kVorlenNotInstalled);
}

TEST_F(BridgeLocate, ProbeThatCannotStart) {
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
