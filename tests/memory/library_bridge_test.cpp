// The library bridge: reply lines, quoting, the order in which a way to run
// the bridge is found, and one bridge process driven through its pipes
// (the stand-in executable plays the bridge and the interpreters).
#include <gtest/gtest.h>

#include <functional>
#include <set>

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

// Which ways to run the bridge are tried, in which order, and which launch
// is remembered, on a fake host: its programs, files and registered Pythons
// are what the test sets, and every bridge is a scripted child. An
// interpreter either imports the library (it answers every request line)
// or shows that it cannot, as Python does: its import failure, exit 1.
class BridgeLocate : public ::testing::Test {
protected:
    FakeHost host;
    BridgeLaunchMemory remembered;
    BridgeSearch search{&host, &uncancelled_call(), nullptr};
    // Interpreters that cannot import the library, and ones that import it
    // and then fail before they answer.
    std::set<WideString> without_library, failing_later;
    std::vector<std::shared_ptr<ChildRecord>> bridges;

    void SetUp() override {
        host.set_own_folder(memory_path("program"));
        host.add_folder(memory_path("program"));
        host.set_program_folders({memory_path("program"), memory_path("bin")});
        host.on_start([this](const platform::SpawnOptions& options) {
            const WideString program = options.program.u16string();
            // What it writes is on one pipe, its error output included, as
            // the bridge is started.
            ChildScript script;
            script.chunks.push_back({0, "a warning on the way\n"});
            if (without_library.count(program)) {
                script.chunks.push_back({0, "ModuleNotFoundError: No module named 'kmq_vorlen'\n"});
                script.exit_code = 1;
            } else if (failing_later.count(program)) {
                script.chunks.push_back({0, "RuntimeError: the index is locked\n"});
                script.exit_code = 1;
            } else {
                script.never_exits = true;
                script.reply = [](const std::string& line) {
                    const JsonValue request = parse_json(line);
                    return R"({"id":)" + request.get("id").text() + R"(,"ok":true,"result":{"hits":[]}})" + "\n";
                };
            }
            auto child = std::make_unique<ScriptedChild>(script, &host.clock());
            bridges.push_back(child->record());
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
    // One Memory request through a bridge of its own, as a call makes it.
    std::string ask(BridgeLaunchMemory* memory = nullptr) {
        BridgeSearch call = search;
        call.remembered = memory;
        LibraryBridge bridge(call);
        JsonValue params = JsonValue::object();
        params.set("operation") = "search";
        std::string error;
        bridge.library_call(params, 20000, error);
        return error;
    }
    // The programs started, in order, each checked to run as a bridge
    // does: in the program's own folder, contained, with its input a pipe.
    std::vector<WideString> started() const {
        std::vector<WideString> programs;
        for (const platform::SpawnOptions& start : host.starts()) {
            EXPECT_TRUE(start.working_directory.u16string() == memory_path("program") ||
                        start.working_directory.u16string() == memory_path("moved"));
            EXPECT_TRUE(start.contain);
            EXPECT_EQ(start.in, platform::ChildStream::Pipe);
            EXPECT_EQ(start.err, platform::ChildStream::Output);
            programs.push_back(start.program.u16string());
        }
        return programs;
    }
    std::size_t searches() const {
        std::size_t n = 0;
        for (const FakeHost::CallRecord& record : host.calls())
            n += record.call == FakeHost::Call::FindProgram;
        return n;
    }
};

TEST_F(BridgeLocate, OrderOfTheWays) {
    // The shipped executable alone, when it is there.
    const WideString shipped = program(u"vorlen", "program/vorlen", false);
    const WideString script = adapter();
    const WideString installed_python = program(u"python", "install", false);
    const WideString installed = program(u"vorlen", "install/Scripts");
    const WideString python = program(u"python", "bin");
    BridgePlan plan = plan_library_bridge(search);
    ASSERT_EQ(plan.launches.size(), 1u);
    EXPECT_EQ(plan.launches[0].executable, shipped);
    EXPECT_EQ(plan.launches[0].arguments, std::vector<std::string>{"bridge"});
    EXPECT_FALSE(plan.launches[0].interpreter);

    // The adapter by every interpreter (the one two levels above an
    // installed vorlen first, the registered ones last, one that no longer
    // exists passed over), then the installed vorlen; never the module.
    host.remove(shipped);
    const WideString registered = program(u"python", "registry/Python312", false);
    host.set_registered_pythons({memory_path("registry/gone/python"), registered});
    plan = plan_library_bridge(search);
    std::vector<std::pair<WideString, std::vector<std::string>>> ways;
    for (const BridgeLaunch& launch : plan.launches)
        ways.emplace_back(launch.executable, launch.arguments);
    const std::vector<std::string> run_adapter{"-u", wide_to_utf8(script)};
    EXPECT_EQ(ways, (std::vector<std::pair<WideString, std::vector<std::string>>>{{installed_python, run_adapter},
                                                                                  {python, run_adapter},
                                                                                  {registered, run_adapter},
                                                                                  {installed, {"bridge"}}}));

    // Without the adapter and the installed vorlen: the module, by name.
    host.remove(script);
    host.set_program(u"vorlen", WideString());
    const WideString python3 = program(u"python3", "bin");
    plan = plan_library_bridge(search);
    ASSERT_EQ(plan.launches.size(), 2u);
    EXPECT_EQ(plan.launches[0].executable, python);
    EXPECT_EQ(plan.launches[1].executable, python3);
    EXPECT_EQ(plan.launches[1].arguments, (std::vector<std::string>{"-m", "kmq_vorlen.bridge"}));
    EXPECT_TRUE(plan.launches[1].interpreter);
    // Nothing was started to learn any of it.
    EXPECT_TRUE(host.starts().empty());
}

TEST_F(BridgeLocate, ColdCallStartsOneInterpreterAndLaterCallsSearchNoMore) {
    const WideString python3 = program(u"python3", "bin");
    EXPECT_EQ(ask(&remembered), "");
    EXPECT_EQ(started(), std::vector<WideString>{python3});
    EXPECT_GT(searches(), 0u);

    host.clear_calls();
    EXPECT_EQ(ask(&remembered), "");
    EXPECT_EQ(started(), (std::vector<WideString>{python3, python3}));
    EXPECT_EQ(searches(), 0u);
    // Each bridge got the request and was ended with its call.
    ASSERT_EQ(bridges.size(), 2u);
    for (const auto& bridge : bridges) {
        EXPECT_NE(bridge->written().find(R"("method":"library")"), std::string::npos);
        EXPECT_TRUE(bridge->destroyed.load());
        EXPECT_GT(bridge->kills.load(), 0);
    }
}

TEST_F(BridgeLocate, WhatDecidedTheLaunchChangedOrItNoLongerStarts) {
    const WideString python = program(u"python", "bin");
    ASSERT_EQ(ask(&remembered), "");
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"search path",
         [&] {
             host.set_program_folders({memory_path("program"), memory_path("other")});
         }},
        {"program folder",
         [&] {
             host.add_folder(memory_path("moved"));
             host.set_own_folder(memory_path("moved"));
         }},
        {"registered interpreters", [&] { host.set_registered_pythons({memory_path("registry/python")}); }},
        {"a file looked at", [&] { host.add_file(memory_path("moved/vorlen_bridge_adapter.py")); }},
    };
    for (const Change& change : changes) {
        change.make();
        host.clear_calls();
        EXPECT_EQ(ask(&remembered), "") << change.what;
        EXPECT_GT(searches(), 0u) << change.what;
    }

    // The remembered interpreter cannot be started any more: the ways are
    // found again within the same call, and the next one answers.
    host.clear_calls();
    const std::size_t before = host.starts().size();
    const WideString python3 = program(u"python3", "bin");
    host.refuse(FakeHost::Call::Start, python);
    EXPECT_EQ(ask(&remembered), "");
    std::vector<WideString> now = started();
    now.erase(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(before));
    // Once as remembered, once again when found again, then the next.
    EXPECT_EQ(now, (std::vector<WideString>{python, python, python3}));

    // ... and one that no longer imports the library is passed over too.
    host.clear_calls();
    without_library.insert(python3);
    program(u"py", "bin");
    EXPECT_EQ(ask(&remembered), "");
    EXPECT_GT(searches(), 0u);
    EXPECT_EQ(started().back(), memory_path("bin/" + wide_to_utf8(platform::executable_file_name(u"py"))));
}

TEST_F(BridgeLocate, FailureTextsInTheOrderOfTheWays) {
    const WideString python = program(u"python", "bin");
    const WideString python3 = program(u"python3", "bin");
    // No interpreter has the library: each is started once, and the last
    // one's failure is the answer; nothing is remembered.
    without_library = {python, python3};
    EXPECT_EQ(ask(&remembered), "Python could not import VORLEN (exit 1)");
    EXPECT_EQ(started(), (std::vector<WideString>{python, python3}));
    EXPECT_FALSE(remembered.recall(host));

    // One that imports the library and fails before it answers is a
    // bridge that failed, not a missing library: the next is not tried.
    without_library.clear();
    failing_later = {python};
    const std::size_t before = host.starts().size();
    EXPECT_EQ(ask(&remembered), "bridge process exited");
    EXPECT_EQ(host.starts().size(), before + 1);

    // An interpreter that cannot be started, then one without pipes (no
    // text of its own): the texts of the first start of each, as before.
    failing_later.clear();
    host.refuse(FakeHost::Call::Start, python);
    without_library = {python3};
    EXPECT_EQ(ask(), "Python could not import VORLEN (exit 1)");
    without_library.clear();
    host.refuse(FakeHost::Call::Start, python3);
    EXPECT_EQ(ask(), "Python probe could not start (Windows error 5)");
    host.set_program(u"python3", WideString());
    host.fail_next_start({platform::SpawnFailure::Pipe, 0});
    EXPECT_EQ(ask(), kVorlenNotInstalled);

    host.set_program(u"python", WideString());
    EXPECT_EQ(ask(), kVorlenNotInstalled);
}

// The system's start of a file that is no program at all fails, and says so.
TEST(BridgeStart, InterpreterThatCannotStart) {
    MemoryFolder f;
    std::filesystem::create_directories(f.path("program"));
    const std::string python = f.text("bin/" + wide_to_utf8(platform::executable_file_name(u"python")));
    f.write("bin/" + wide_to_utf8(platform::executable_file_name(u"python")), "not a program");
    std::filesystem::permissions(std::filesystem::path(utf8_to_wide(python)), std::filesystem::perms::owner_all);
    // This machine, with the program's folder and the only interpreter the
    // test's own.
    class Host final : public platform::HostWrapper {
    public:
        Host(WideString folder, WideString python)
            : HostWrapper(platform::system_host()), folder_(std::move(folder)), python_(std::move(python)) {}
        WideString own_folder() const override { return folder_; }
        WideString find_program(std::u16string_view stem) const override {
            return stem == u"python" ? python_ : WideString();
        }
        std::vector<WideString> registered_pythons() const override { return {}; }

    private:
        WideString folder_, python_;
    } host{utf8_to_wide(f.text("program")), utf8_to_wide(python)};
    LibraryBridge bridge(BridgeSearch{&host, &uncancelled_call(), nullptr});
    JsonValue params = JsonValue::object();
    params.set("operation") = "search";
    std::string error;
    EXPECT_TRUE(bridge.library_call(params, 5000, error).is_null());
    EXPECT_EQ(error.rfind("Python probe could not start (Windows error ", 0), 0u) << error;
    EXPECT_EQ(error.back(), ')');
}

// One bridge process, played by the stand-in shipped beside the program.
class BridgeProcess : public ::testing::Test {
protected:
    MemoryFolder f;
    ScopedEnv log{"VORLEN_STANDIN_LOG", f.text("log.jsonl")};
    ProgramFolderHost host{utf8_to_wide(f.text("program"))};
    BridgeSearch search{&host, &uncancelled_call(), nullptr};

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

// One bridge on a fake host: the shipped executable is a scripted child
// whose lines for each request the test gives, on the host's clock, so
// what the bridge object does around an exchange (the request line, the
// numbering across restarts, the fallback method, what a silent or dying
// bridge or a refused start leaves) is shown without a process.
class BridgeOnHost : public ::testing::Test {
protected:
    FakeHost host;
    BridgeSearch search{&host, &uncancelled_call(), nullptr};
    // What a bridge writes for each request it reads (empty: nothing).
    std::function<std::string(const JsonValue& request)> answer = [](const JsonValue& request) {
        return ok_reply(request, R"({"hits":[{"path":"a.md"}]})");
    };
    // How long a bridge runs after its start; none: until it is ended.
    std::optional<std::uint64_t> lifetime_ms;
    std::vector<std::shared_ptr<ChildRecord>> bridges;

    void SetUp() override {
        host.set_own_folder(memory_path("program"));
        host.add_file(shipped());
        host.on_start([this](const platform::SpawnOptions&) {
            ChildScript script;
            script.never_exits = !lifetime_ms;
            if (lifetime_ms) script.exit_at_ms = host.monotonic_ms() + *lifetime_ms;
            script.reply = [this](const std::string& line) { return answer(parse_json(line)); };
            auto child = std::make_unique<ScriptedChild>(script, &host.clock());
            bridges.push_back(child->record());
            return child;
        });
    }
    static WideString shipped() {
        return platform::append_path(memory_path("program/vorlen"), platform::executable_file_name(u"vorlen"));
    }
    static std::string ok_reply(const JsonValue& request, const std::string& result) {
        return R"({"id":)" + dump(request.get("id")) + R"(,"ok":true,"result":)" + result + "}\n";
    }
    static JsonValue params(const std::string& operation) {
        JsonValue p = JsonValue::object();
        p.set("operation") = operation;
        p.set("query") = "first";
        p.set("workspace_root") = memory_path_text("ws");
        return p;
    }
    // Every request line the bridges read, in order.
    std::vector<JsonValue> requests() const {
        std::vector<JsonValue> lines;
        for (const auto& bridge : bridges)
            for (const std::string& line : output_lines(bridge->written()))
                if (!line.empty()) lines.push_back(parse_json(line));
        return lines;
    }
};

TEST_F(BridgeOnHost, RequestLineAndTheReplyAmongOtherLines) {
    answer = [](const JsonValue& request) {
        return "kmq_vorlen bridge ready\n" + ok_reply(parse_json(R"({"id":0})"), R"({"hits":[]})") +
               ok_reply(request, R"({"hits":[{"path":"a.md"}]})");
    };
    LibraryBridge bridge(search);
    std::string error;
    const JsonValue result = bridge.library_call(params("search"), 20000, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(dump(result), R"({"hits":[{"path":"a.md"}]})");
    EXPECT_EQ(bridge.state(), BridgeState::Running);
    // The request line is exactly id, method and params.
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(dump(requests()[0]), R"({"id":1,"method":"library","params":{"operation":"search","query":"first",)"
                                   R"("workspace_root":)" +
                                       quote_json_string(memory_path_text("ws")) + "}}");
    const auto starts = host.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program.u16string(), shipped());
    EXPECT_EQ(starts[0].args, std::vector<std::string>{"bridge"});
    EXPECT_TRUE(starts[0].contain);
    EXPECT_EQ(starts[0].working_directory.u16string(), memory_path("program"));
}

TEST_F(BridgeOnHost, ExitAfterEachReplyRestartsWithTheNextId) {
    // The bridge writes its reply and exits right after: the reply is
    // still read, and the next request starts a new bridge.
    lifetime_ms = 1;
    LibraryBridge bridge(search);
    std::string error;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(dump(bridge.send_request("get", params("get"), 20000, error)), R"({"hits":[{"path":"a.md"}]})");
        EXPECT_EQ(error, "");
        host.advance(200);  // it is gone before the next request
    }
    EXPECT_EQ(bridges.size(), 2u);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].get("id").as_int64(0), 2);
}

TEST_F(BridgeOnHost, FallbackMethodOnlyForSearchRecentGet) {
    answer = [](const JsonValue& request) {
        if (request.get("method").as_string() == "library") {
            return R"({"id":)" + dump(request.get("id")) +
                   R"(,"ok":false,"error":"unknown method: library"})"
                   "\n";
        }
        return ok_reply(request, R"({"items":[]})");
    };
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

TEST_F(BridgeOnHost, SilentOrDyingBridges) {
    {
        // No answer: the limit on the host's clock, and the bridge is left
        // running for the next request.
        answer = [](const JsonValue&) { return std::string(); };
        LibraryBridge bridge(search);
        std::string error;
        const std::uint64_t start = host.monotonic_ms();
        EXPECT_TRUE(bridge.send_request("search", params("search"), 300, error).is_null());
        EXPECT_EQ(error, "bridge request timed out");
        EXPECT_GE(host.monotonic_ms() - start, 300u);
        EXPECT_EQ(bridge.state(), BridgeState::Running);
    }
    {
        // A bridge that dies without a reply is noticed at once, not at the limit.
        lifetime_ms = 5;
        LibraryBridge bridge(search);
        std::string error;
        const std::uint64_t start = host.monotonic_ms();
        EXPECT_TRUE(bridge.send_request("search", params("search"), 60000, error).is_null());
        EXPECT_EQ(error, "bridge process exited");
        EXPECT_LT(host.monotonic_ms() - start, 20000u);
        EXPECT_EQ(bridge.state(), BridgeState::Stopped);
    }
}

TEST_F(BridgeOnHost, StartFailuresAndNothingToStart) {
    const struct {
        platform::StartFailure failure;
        const char* error;
        const char* last_error;
    } cases[] = {
        {{platform::SpawnFailure::Pipe, 0}, "CreatePipe failed", "CreatePipe failed"},
        {{platform::SpawnFailure::Job, 5}, "CreateJobObject failed", "CreateJobObject failed"},
        {{platform::SpawnFailure::Process, 193}, "CreateProcess failed for VORLEN bridge", "CreateProcess failed"},
    };
    for (const auto& c : cases) {
        host.fail_next_start(c.failure);
        LibraryBridge bridge(search);
        std::string error;
        EXPECT_TRUE(bridge.send_request("search", params("search"), 1000, error).is_null());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(bridge.last_error(), c.last_error);
        EXPECT_EQ(bridge.state(), BridgeState::Failed);
    }
    EXPECT_TRUE(bridges.empty());

    host.remove(shipped());
    LibraryBridge bridge(search);
    std::string error;
    EXPECT_TRUE(bridge.library_call(params("search"), 1000, error).is_null());
    EXPECT_EQ(error, kVorlenNotInstalled);
    EXPECT_EQ(bridge.state(), BridgeState::Unavailable);
    EXPECT_EQ(host.starts().size(), 3u);  // nothing more was started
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
        const BridgePlan plan = plan_library_bridge(search);
        EXPECT_TRUE(plan.launches.empty());
        EXPECT_EQ(plan.failure, kVorlenNoOwnFolder);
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
