// tarvik_terminal through the real tarvik-broker, over transcripts that the
// recorder stand-in made by running real commands. The broker is started
// through with_env so that LOCALAPPDATA reaches it on Windows too (Wine
// replaces it for every process started from Linux).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json_value.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/process.h"
#include "tests/e2e/rpc_lines.h"
#include "tests/policy/data_folder.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace fs = std::filesystem;

namespace {

// The recorder gets this as its clock, and the expected stamps show it moving one second per
// recorded event: the first command is at second 0, its output at 1, its exit marker at 2, the
// next command at 3. Adding or removing an event in a script shifts the stamps after it.
constexpr std::int64_t kClock = 1767225600000;  // 2026-01-01T00:00:00.000Z
// Replies are compared as whole dumps, so the wording must match exactly. Both search and around
// carry this note, even when nothing matched.
const char* const kSearchNote = "Search scanned the newest transcript tail, not an unbounded history.";
// Expected only when the stderr op finds no events; a reply that does hold stderr has no note.
const char* const kStderrNote = "ConPTY merges stdout and stderr, so separate stderr was not captured.";

// The tens digit is fixed text, so `second` must stay within 0 to 9; at(7) gives
// 2026-01-01T00:00:07.000Z.
std::string at(int second) {
    std::string s = "2026-01-01T00:00:0";
    s += std::to_string(second);
    s += ".000Z";
    return s;
}

// One event object as the tool writes it; `extra` adds members.
JsonValue ev(int second, const char* type, const std::string& content, JsonValue extra = JsonValue::object()) {
    JsonValue e = std::move(extra);
    e.set("timestamp") = at(second);
    e.set("type") = type;
    // Empty content leaves the member out altogether, which dumps differently from an empty
    // string.
    if (!content.empty()) e.set("content") = content;
    return e;
}

JsonValue members(std::initializer_list<std::pair<const char*, JsonValue>> list) {
    JsonValue v = JsonValue::object();
    for (const auto& [k, value] : list)
        v.set(k) = value;
    return v;
}

// A private LOCALAPPDATA with the store in it; policy and Safe Guard files
// go where the broker's data layout looks for them.
class Terminals {
public:
    // The TarvikApp part is added here, while call() hands the broker the folder above it as
    // LOCALAPPDATA; the two have to agree for the broker to find what the tests write.
    fs::path app() const { return data_.dir() / "TarvikApp"; }
    fs::path sessions() const { return app() / "terminal-sessions"; }
    const DataFolder& data() const { return data_; }

    // Runs the recorder; `script` members come after app_folder and clock.
    void record(const std::string& script) const {
        // `script` is spliced unchecked into the middle of a JSON object, so it must be
        // well-formed member text without the outer braces. The folder goes through
        // quote_json_string because a Windows path holds backslashes.
        RunOptions o;
        o.args = {R"({"app_folder":)" + quote_json_string(wide_to_utf8(app().u16string())) +
                  ",\"clock\":" + std::to_string(kClock) + "," + script + "}"};
        const RunResult r = run_program(built_program("terminal_recorder"), o);
        // A fatal assertion leaves only this function; the calling test carries on after a failed
        // recording.
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    void write(const std::string& rel, const std::string& text) const {
        const fs::path p = app() / fs::path(utf8_to_wide(rel));
        fs::create_directories(p.parent_path());
        // Binary mode keeps CRLF endings, cut-off lines and malformed bytes exactly as given, and
        // an existing file is replaced. The temporary stream closes at the end of the statement,
        // so the text is on disk before a broker is started.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    std::int64_t bytes(const std::string& folder) const {
        // file_size throws when the transcript is missing, so call this only after the file has
        // been written. The broker's own answer for a missing transcript is -1, which the
        // expectations spell out by hand.
        return static_cast<std::int64_t>(fs::file_size(sessions() / folder / "transcript.jsonl"));
    }

    // One tarvik_terminal call per argument object; the structured results.
    std::vector<JsonValue> call(const std::vector<std::string>& arguments) const {
        // All requests go to a single broker process as one line each, with ids counting from 1.
        // Side effects of an early call, such as pruning expired sessions, are therefore in place
        // for the later ones.
        std::string input;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            // Each argument string is inserted as raw JSON, so it has to be a complete object and
            // stay on one line.
            input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
                     R"(,"method":"tools/call","params":{"name":"tarvik_terminal","arguments":)" + arguments[i] +
                     "}}\n";
        }
        RunOptions o;
        // with_env takes NAME=value settings, then a double dash, then the program to run. The
        // store is this fixture's own folder unless use_store_base() named another.
        o.args = {"LOCALAPPDATA=" + wide_to_utf8((store_base_.empty() ? data_.dir() : store_base_).u16string()), "--",
                  wide_to_utf8(built_program("tarvik-broker").u16string())};
        o.input = input;
        // These are passed without a value, so that settings in the environment the tests run from
        // do not change how the broker behaves.
        for (const char* name : {"TARVIK_SSH_ASKPASS_MODE", "TARVIK_WORKSPACE_ONLY", "TARVIK_WORKSPACE_SCOPE_FILE",
                                 "TARVIK_WORKSPACE_ROOTS", "TARVIK_WINDOW_ID"})
            o.env.emplace_back(name, std::nullopt);
        o.env.emplace_back("TARVIK_BROKER_TOKEN", "t");
        const RunResult r = run_program(built_program("with_env"), o);
        EXPECT_EQ(r.exit_code, 0);
        std::vector<JsonValue> results;
        for (const auto& line : output_lines(r.out)) {
            EXPECT_TRUE(decodes_strictly(line)) << line;
            const JsonValue result = parse_json(line).get("result");
            // isError exactly when ok is not true.
            EXPECT_EQ(result.get("isError").as_bool(false), !result.get("structuredContent").get("ok").as_bool(false))
                << line;
            results.push_back(result.get("structuredContent"));
        }
        // A fatal assertion is not possible in a function that returns a value, so a wrong count
        // is only recorded. Callers should use at() or check the size before indexing.
        EXPECT_EQ(results.size(), arguments.size()) << r.out;
        return results;
    }
    // Starts a fresh broker for every call, so files changed between two calls are read anew. With
    // no reply at all, at(0) throws and the test fails there.
    JsonValue call1(const std::string& arguments) const { return call({arguments}).at(0); }
    // The broker's LOCALAPPDATA, when it is not this fixture's own folder.
    void use_store_base(const fs::path& base) { store_base_ = base; }

private:
    DataFolder data_;
    // Empty means the fixture's own folder. It redirects only what call() reads; app(), write()
    // and record() keep using data_.
    fs::path store_base_;
};

// The common shape of a refusal. Tests add candidates, findings or a session id where the broker
// is expected to send them.
JsonValue error(const char* status, const char* code, const char* message) {
    return members({{"agent_status", status}, {"error_code", code}, {"message", message}, {"ok", false}});
}

JsonValue events_result(const char* op, const char* id, const char* name, std::vector<JsonValue> events,
                        const char* note = nullptr) {
    JsonValue r = members(
        {{"agent_status", "success"}, {"ok", true}, {"op", op}, {"terminalName", name}, {"terminalSessionId", id}});
    // The member is made an array before anything is pushed, so a reply without events still
    // expects an empty list. The reference is last used before `note` is added, since adding a
    // member may move the others.
    JsonValue& list = r.set("events");
    list = JsonValue::array();
    for (auto& e : events)
        list.push(std::move(e));
    if (note) r.set("note") = note;
    return r;
}

// The recorded "Build" session: two real commands, the second failing.
const char* const kBuildScript =
    R"("sessions":[{"folder":"s-build","session":{"terminalSessionId":"s-build","terminalName":"Build",)"
    R"("shell":"pwsh","cwd":"C:\\work","closed":false},"commands":[)"
    R"({"print":"compiling","commandId":"c1","origin":"user"},)"
    R"({"print":"linked","stderr":"warning: slow","exit":2,"commandId":"c2"}]},)"
    R"({"folder":"s-lower","session":{"terminalSessionId":"s-lower","terminalName":"build","closed":false},)"
    R"("events":[{"type":"command","content":"npm test","commandId":"b1"}]}])";

}  // namespace

TEST(TerminalProcess, EveryOpOnRecordedSessions) {
    Terminals t;
    t.record(kBuildScript);
    // There is no session.json here, so the folder name serves as the id and the other details are
    // empty. The first line ends in CRLF and the second breaks off inside a member; only the first
    // may come back as an event.
    t.write("terminal-sessions/s-nometa/transcript.jsonl",
            "{\"type\":\"command\",\"content\":\"ls\",\"timestamp\":\"x\"}\r\n{\"type\":\"stdout\",\"cont");
    // Closed and long idle, so this one is due for pruning: it must be missing from the list, and
    // its folder must be gone at the end. The next session is just as old but still open, and
    // stays.
    t.write("terminal-sessions/s-old/session.json",
            R"({"terminalSessionId":"old","closed":true,"lastActivity":"2001-01-01T00:00:00.000Z"})");
    t.write("terminal-sessions/s-oldopen/session.json",
            R"({"terminalSessionId":"old-open","closed":false,"lastActivity":"2001-01-01T00:00:00.000Z"})");
    // The id says another session's folder; its own transcript is what counts.
    t.write("terminal-sessions/s-hostile/session.json",
            R"({"terminalSessionId":"../s-build","terminalName":"Hostile","lastActivity":"2025-06-01T00:00:00.000Z"})");
    // The line has no newline at its end, yet it is complete JSON and must count as an event.
    t.write("terminal-sessions/s-hostile/transcript.jsonl", R"({"type":"command","content":"own","timestamp":"h"})");

    const JsonValue c1 = members({{"commandId", "c1"}});
    const JsonValue c2 = members({{"commandId", "c2"}});
    // The exit code arrives in a separate marker event after the output, but replies are expected
    // to show it on the command event itself.
    auto with_code = [](JsonValue e, int code) {
        e.set("exitCode") = code;
        return e;
    };
    // c1 was recorded with an origin, which is repeated on its command and output events. c2 has
    // none, so the member is absent there.
    const JsonValue cmd1 =
        with_code(ev(0, "command", "print compiling", members({{"commandId", "c1"}, {"origin", "user"}})), 0);
    const JsonValue out1 = ev(1, "stdout", "compiling", members({{"commandId", "c1"}, {"origin", "user"}}));
    // Second 2 is missing from these events because the exit marker of c1 took it; likewise the
    // marker of c2 takes second 6.
    const JsonValue cmd2 = with_code(ev(3, "command", "print linked", c2), 2);
    const JsonValue out2 = ev(4, "stdout", "linked", c2);
    const JsonValue err2 = ev(5, "stderr", "warning: slow", c2);

    // Last activity is second 6, the exit marker of c2, although no reply shows that event.
    const JsonValue build = members({{"closed", false},
                                     {"created", at(0)},
                                     {"cwd", "C:\\work"},
                                     {"lastActivity", at(6)},
                                     {"shell", "pwsh"},
                                     {"terminalName", "Build"},
                                     {"terminalSessionId", "s-build"},
                                     {"transcriptBytes", t.bytes("s-build")}});
    // The clock runs on from the first session, so this one begins at second 7. Its script gives
    // no cwd or shell, and both are reported as empty strings.
    const JsonValue lower = members({{"closed", false},
                                     {"created", at(7)},
                                     {"cwd", ""},
                                     {"lastActivity", at(7)},
                                     {"shell", ""},
                                     {"terminalName", "build"},
                                     {"terminalSessionId", "s-lower"},
                                     {"transcriptBytes", t.bytes("s-lower")}});
    // The id is reported just as the file states it, while the byte count must be that of the
    // s-hostile folder, not of the folder the id points to.
    const JsonValue hostile = members({{"closed", false},
                                       {"created", ""},
                                       {"cwd", ""},
                                       {"lastActivity", "2025-06-01T00:00:00.000Z"},
                                       {"shell", ""},
                                       {"terminalName", "Hostile"},
                                       {"terminalSessionId", "../s-build"},
                                       {"transcriptBytes", t.bytes("s-hostile")}});
    // A session without a transcript reports -1, which keeps it apart from an empty transcript of
    // 0 bytes.
    const JsonValue old_open = members({{"closed", false},
                                        {"created", ""},
                                        {"cwd", ""},
                                        {"lastActivity", "2001-01-01T00:00:00.000Z"},
                                        {"shell", ""},
                                        {"terminalName", ""},
                                        {"terminalSessionId", "old-open"},
                                        {"transcriptBytes", -1}});
    const JsonValue no_meta = members({{"closed", false},
                                       {"created", ""},
                                       {"cwd", ""},
                                       {"lastActivity", ""},
                                       {"shell", ""},
                                       {"terminalName", ""},
                                       {"terminalSessionId", "s-nometa"},
                                       {"transcriptBytes", t.bytes("s-nometa")}});
    JsonValue list = members({{"agent_status", "success"}, {"ok", true}, {"op", "list"}});
    list.set("sessions") = JsonValue::array();
    // Newest activity first: second 7, second 6, June 2025, 2001, and last the session with no
    // activity time. The pruned session does not appear.
    for (const JsonValue* s : {&lower, &build, &hostile, &old_open, &no_meta})
        list.set("sessions").push(*s);
    // Names are compared without regard to case, so BUILD fits both Build and build. The
    // candidates come in the same order as in the list.
    JsonValue ambiguous =
        error("needs_input", "ambiguous_terminal", "More than one terminal uses that name. Pass the session id.");
    ambiguous.set("candidates").push(lower);
    ambiguous.set("candidates").push(build);
    JsonValue metadata = members({{"agent_status", "success"}, {"ok", true}, {"op", "metadata"}});
    metadata.set("session") = build;

    // An absent op means list. A limit of 2.9 counts as 2, and 4294967298, which is 2^32 + 2, also
    // acts as 2; 0 still yields one event, and the string "1" is ignored in favour of the default.
    // Ids are matched with case and win over a name. A missing terminal is reported before an
    // unknown op, which is why `tail` appears both with and without a name.
    const std::pair<std::string, JsonValue> cases[] = {
        {"{}", list},
        {R"({"op":"list","session":"nope"})", list},
        {R"({"op":"metadata","session":"s-build"})", metadata},
        {R"({"op":"last_command","session":"s-build"})", events_result("last_command", "s-build", "Build", {cmd2})},
        {R"({"op":"last_output","session":"s-build"})",
         events_result("last_output", "s-build", "Build", {cmd2, out2, err2})},
        {R"({"op":"last_output","session":"s-build","limit":2.9})",
         events_result("last_output", "s-build", "Build", {cmd2, out2})},
        {R"({"op":"last_output","session":"s-build","limit":4294967298})",
         events_result("last_output", "s-build", "Build", {cmd2, out2})},
        {R"({"op":"last_output","session":"s-build","limit":0})",
         events_result("last_output", "s-build", "Build", {cmd2})},
        {R"({"op":"last_output","session":"s-build","limit":"1"})",
         events_result("last_output", "s-build", "Build", {cmd2, out2, err2})},
        // The last of the three is the bare exit-code marker, left out.
        {R"({"op":"recent","session":"s-build","limit":3})", events_result("recent", "s-build", "Build", {out2, err2})},
        {R"({"op":"since","session":"s-build","since":"2026-01-01T00:00:04.000Z"})",
         events_result("since", "s-build", "Build", {out2, err2})},
        {R"({"op":"command","session":"s-build","commandId":"c1"})",
         events_result("command", "s-build", "Build", {cmd1, out1})},
        {R"({"op":"stderr","session":"s-build"})", events_result("stderr", "s-build", "Build", {err2})},
        {R"({"op":"stderr","session":"s-lower"})", events_result("stderr", "s-lower", "build", {}, kStderrNote)},
        {R"({"op":"search","session":"s-build","query":"LINK"})",
         events_result("search", "s-build", "Build", {cmd2, out2}, kSearchNote)},
        {R"({"op":"around","session":"s-build","query":"compil","limit":3})",
         events_result("around", "s-build", "Build", {cmd1, out1}, kSearchNote)},
        {R"({"op":"around","session":"s-build","query":"nothing"})",
         events_result("around", "s-build", "Build", {}, kSearchNote)},
        {R"({"op":"recent","session":"s-nometa"})",
         events_result("recent", "s-nometa", "",
                       {members({{"content", "ls"}, {"timestamp", "x"}, {"type", "command"}})})},
        {R"({"op":"last_command","session":"../s-build"})",
         events_result("last_command", "../s-build", "Hostile",
                       {members({{"content", "own"}, {"timestamp", "h"}, {"type", "command"}})})},
        {R"({"op":"last_command","session":"s-build","name":"nope"})",
         events_result("last_command", "s-build", "Build", {cmd2})},
        {R"({"op":"metadata","name":"BUILD"})", ambiguous},
        {R"({"op":"metadata","session":"S-BUILD"})",
         error("needs_input", "terminal_not_found", "No terminal session has that id.")},
        {R"({"op":"metadata","name":"nope"})",
         error("needs_input", "terminal_not_found", "No terminal session has that name.")},
        {R"({"op":"recent"})", error("needs_input", "terminal_required", "Pass a terminal session id or name.")},
        {R"({"op":"tail"})", error("needs_input", "terminal_required", "Pass a terminal session id or name.")},
        {R"({"op":"tail","name":"hostile"})",
         error("needs_input", "unknown_op", "Unknown terminal transcript operation.")},
    };
    // Taken from the same table as the expectations, so result i belongs to case i.
    std::vector<std::string> arguments;
    for (const auto& c : cases)
        arguments.push_back(c.first);
    const auto results = t.call(arguments);
    // Bounded by both sizes because call() only records a count mismatch and still returns; a
    // short reply must not lead to reads past the end.
    for (std::size_t i = 0; i < results.size() && i < std::size(cases); ++i)
        EXPECT_EQ(dump(results[i]), dump(cases[i].second)) << cases[i].first;
    // Checked after the calls, because it is the broker run that prunes. Being old is not enough
    // for removal, the session must also be closed.
    EXPECT_FALSE(fs::exists(t.sessions() / "s-old"));
    EXPECT_TRUE(fs::exists(t.sessions() / "s-oldopen"));
}

TEST(TerminalProcess, SearchReadsTheNewestMebibyteAndCutsLongContent) {
    Terminals t;
    // This match sits at the very start and must not be found, because the filler after it pushes
    // it out of the scanned tail.
    std::string text = R"({"type":"command","content":"needle early","timestamp":"a"})"
                       "\n";
    // One such line is 1047 bytes, so 1100 of them make 1,151,700 bytes, more than the 1,048,576
    // of a mebibyte. Shortening the content or the loop could bring the early match back into
    // range.
    const std::string filler = R"({"type":"stdout","content":")" + std::string(1000, 'f') +
                               R"(","timestamp":"b"})"
                               "\n";
    for (int i = 0; i < 1100; ++i)
        text += filler;
    text += R"({"type":"command","content":"make NEEDLE","timestamp":"c"})"
            "\n";
    // With 5000 bytes this is over the 4000-byte limit for content, so the reply should hold 4000
    // of them and a truncated flag.
    text += R"({"type":"stdout","content":")" + std::string(5000, 'z') +
            R"(","timestamp":"d"})"
            "\n";
    t.write("terminal-sessions/big/transcript.jsonl", text);
    const auto results = t.call({R"({"op":"search","session":"big","query":"needle"})",
                                 R"({"op":"around","session":"big","query":"needle","limit":2})",
                                 R"({"op":"recent","session":"big","limit":1})"});
    const JsonValue tail_command = members({{"content", "make NEEDLE"}, {"timestamp", "c"}, {"type", "command"}});
    const JsonValue cut =
        members({{"content", std::string(4000, 'z')}, {"timestamp", "d"}, {"truncated", true}, {"type", "stdout"}});
    // 1000 bytes are below the limit, so no truncated member is expected.
    const JsonValue filled = members({{"content", std::string(1000, 'f')}, {"timestamp", "b"}, {"type", "stdout"}});
    EXPECT_EQ(dump(results.at(0)), dump(events_result("search", "big", "", {tail_command}, kSearchNote)));
    // Five events before the match, then limit events from it.
    EXPECT_EQ(dump(results.at(1)),
              dump(events_result("around", "big", "", {filled, filled, filled, filled, filled, tail_command, cut},
                                 kSearchNote)));
    EXPECT_EQ(dump(results.at(2)), dump(events_result("recent", "big", "", {cut})));
}

// Recordings hold whatever bytes the terminal printed. The agent still
// reads valid UTF-8: a character across the 4000-byte cut is left out
// whole, and each malformed sequence becomes one U+FFFD.
TEST(TerminalProcess, RepliesAreValidUtf8WhateverTheRecordingHolds) {
    Terminals t;
    const std::string euro = "\xE2\x82\xAC";
    const std::string fffd = "\xEF\xBF\xBD";
    // Content is inserted without escaping so that malformed bytes reach the file untouched. It
    // must therefore not contain quotes or backslashes.
    auto event = [](const std::string& type, const std::string& content, const char* time) {
        return R"({"type":")" + type + R"(","content":")" + content + R"(","timestamp":")" + time + "\"}\n";
    };
    // E9 opens a three-byte sequence but a dot follows: one replacement. The euro sign fills bytes
    // 3999 to 4001, so a cut at 4000 would split it and 3998 remain. F0 9F 98 is one unfinished
    // four-byte character, giving one replacement, while C0 can never start a character and AF is
    // a stray continuation byte, giving two.
    const std::string text = event("command", "cat caf\xE9.txt", "a") +
                             event("stdout", std::string(3998, 'x') + euro + "more", "b") +
                             event("stdout", "bad \xF0\x9F\x98 \xC0\xAF end " + euro, "c");
    t.write("terminal-sessions/enc/transcript.jsonl", text);
    // call() also checks that the raw reply line decodes strictly, so this covers the bytes sent
    // as well as the parsed text.
    const JsonValue r = t.call1(R"({"op":"recent","session":"enc"})");
    EXPECT_EQ(
        dump(r),
        dump(events_result(
            "recent", "enc", "",
            {members({{"content", "cat caf" + fffd + ".txt"}, {"timestamp", "a"}, {"type", "command"}}),
             members(
                 {{"content", std::string(3998, 'x')}, {"timestamp", "b"}, {"truncated", true}, {"type", "stdout"}}),
             members({{"content", "bad " + fffd + " " + fffd + fffd + " end " + euro},
                      {"timestamp", "c"},
                      {"type", "stdout"}})})));
}

TEST(TerminalProcess, PolicyComesFirst) {
    Terminals t;
    // An expired session that any permitted call would prune, so its survival shows that a refused
    // call did not touch the store.
    t.write("terminal-sessions/s-old/session.json",
            R"({"terminalSessionId":"old","closed":true,"lastActivity":"2001-01-01T00:00:00.000Z"})");
    const JsonValue denied =
        error("permission_denied", "permission_denied", "Broker policy blocks terminal transcript access.");
    const JsonValue ask = error("approval_required", "approval_required",
                                "Terminal transcript access needs approval under Broker policy.");
    const std::pair<const char*, const JsonValue*> policies[] = {
        {R"({"rules":[{"domain":"terminal","action_id":"terminal.transcript","decision":"block"}]})", &denied},
        {R"({"rules":[{"domain":"terminal","action_id":"terminal.transcript","decision":"ask"}]})", &ask},
    };
    for (const auto& [policy, expected] : policies) {
        // Written before the broker for this round starts, so each round runs under its own
        // policy.
        t.data().write_local(policy);
        // The three ops would otherwise give different answers, for instance no context file
        // exists here, yet each must return the same refusal. That shows policy is decided ahead
        // of the op's own checks.
        for (const auto& r : t.call({"{}", R"({"op":"context"})", R"({"op":"recent","session":"old"})"}))
            EXPECT_EQ(dump(r), dump(*expected)) << policy;
        // Nothing was read, so nothing was pruned either.
        EXPECT_TRUE(fs::exists(t.sessions() / "s-old")) << policy;
    }
    t.data().write_local("{}");
    // With no rules the call goes through, and the same folder that survived both refusals is now
    // pruned.
    EXPECT_EQ(t.call1("{}").get("sessions").size(), 0u);
    EXPECT_FALSE(fs::exists(t.sessions() / "s-old"));
}

// The recorder stays up while the context file names it as its writer.
class ContextWriter {
public:
    // The recorder is started in hold mode and reports its process id on the first output line. If
    // it cannot be started, pid() stays 0, which the tests can assert on.
    explicit ContextWriter(const Terminals& t) {
        platform::SpawnOptions s;
        s.program = built_program("terminal_recorder");
        s.args = {R"({"hold":true,"app_folder":)" + quote_json_string(wide_to_utf8(t.app().u16string())) + "}"};
        // The open pipe is what the destructor later closes to let the recorder finish.
        s.in = platform::ChildStream::Pipe;
        if (!child_.start(s)) return;
        std::string ready;
        char c;
        // Reading byte by byte stops right at the newline; asking for more could block, as the
        // recorder stays up without ending its output. End of output or a read error also ends the
        // loop.
        while (child_.read_output(&c, 1) == 1 && c != '\n')
            ready += c;
        pid_ = parse_json(ready).get("processId").as_int64(0);
    }
    ~ContextWriter() {
        // The input has to be closed before waiting, otherwise the wait would be for a process
        // that is itself still held.
        child_.close_input();
        child_.wait(30000);
    }
    std::int64_t pid() const { return pid_; }

private:
    platform::ChildProcess child_;
    std::int64_t pid_ = 0;
};

TEST(TerminalProcess, ContextFollowsTheVisibleTerminal) {
    Terminals t;
    t.record(kBuildScript);
    // The activity date lies far ahead so that the session is not pruned as expired; the refusal
    // further down then comes from its closed flag.
    t.write("terminal-sessions/s-closed/session.json",
            R"({"terminalSessionId":"s-closed","closed":true,"lastActivity":"2099-01-01T00:00:00.000Z"})");
    // Must live through all the calls below, since the context counts only while its writer is
    // running. Declared after the store, it is also destroyed first.
    const ContextWriter writer(t);
    ASSERT_NE(writer.pid(), 0);
    // Each use replaces the context file and asks a new broker. The session argument names nothing
    // real, so a success shows that the id came from the file.
    auto context = [&](const std::string& id, const std::string& selection, std::int64_t pid) {
        JsonValue c = members({{"processId", pid},
                               {"selection", selection},
                               {"selectionTruncated", true},
                               {"terminalSessionId", id},
                               {"updated", "2026-01-01T00:01:00.000Z"}});
        t.write("terminal-context.json", dump(c));
        return t.call1(R"({"op":"context","session":"ignored"})");
    };
    const JsonValue unavailable = error("needs_input", "terminal_context_unavailable",
                                        "No visible terminal context is available. Open a terminal and try again.");

    const JsonValue ok = context("s-build", "linked", writer.pid());
    EXPECT_EQ(ok.get("op").as_string(), "context");
    EXPECT_EQ(ok.get("selection").as_string(), "linked");
    EXPECT_TRUE(ok.get("selectionTruncated").as_bool(false));
    EXPECT_EQ(ok.get("updated").as_string(), "2026-01-01T00:01:00.000Z");
    EXPECT_EQ(ok.get("session").get("terminalSessionId").as_string(), "s-build");
    EXPECT_EQ(ok.get("agent_status").as_string(), "success");
    // agent_status, ok, op, selection, selectionTruncated, session and updated; an extra member in
    // the reply fails here.
    EXPECT_EQ(ok.size(), 7u);
    // An empty selection is still a valid context, not an unavailable one.
    EXPECT_EQ(context("s-build", "", writer.pid()).get("selection").as_string(), "");

    // A closed session, an empty id, an unknown id and a dead writer all give the same answer, so
    // the reply does not tell which of them applied.
    EXPECT_EQ(dump(context("s-closed", "x", writer.pid())), dump(unavailable));
    EXPECT_EQ(dump(context("", "x", writer.pid())), dump(unavailable));
    EXPECT_EQ(dump(context("nope", "x", writer.pid())), dump(unavailable));
    EXPECT_EQ(dump(context("s-build", "x", 2147483644)), dump(unavailable));  // an id no process ever had
}

// A session folder that is a link: listed and read through the link while
// live; when expired, only the link is removed and its target survives.
TEST(TerminalProcess, LinkedSessionFolders) {
    Terminals t;
    // Lies beside the sessions folder, not in it, so its contents can be listed only by way of the
    // links.
    const fs::path elsewhere = t.app() / "elsewhere";
    t.write("elsewhere/closed/session.json",
            R"({"terminalSessionId":"closed-link","closed":true,"lastActivity":"2001-01-01T00:00:00.000Z"})");
    t.write("elsewhere/closed/keep/keep.txt", "must survive\n");
    t.write("elsewhere/live/session.json", R"({"terminalSessionId":"live-link","terminalName":"Linked","closed":false,)"
                                           R"("lastActivity":"2030-01-01T00:00:00.000Z"})");
    t.write("elsewhere/live/transcript.jsonl",
            R"({"type":"command","content":"through the link","timestamp":"2030-01-01T00:00:00.000Z"})"
            "\n");
    // The files above all went under `elsewhere`, so the folder that is to hold the links does not
    // exist yet.
    fs::create_directories(t.sessions());
    fs::path base = t.app().parent_path();
    const bool links = platform::create_symbolic_link((elsewhere / "closed").u16string(),
                                                      (t.sessions() / "closed-link").u16string(), true) &&
                       platform::create_symbolic_link((elsewhere / "live").u16string(),
                                                      (t.sessions() / "live-link").u16string(), true);
    if (!links) {
        // Wine cannot make links, but shows the committed Linux links of
        // this fixture as links, and cannot remove them either.
        std::string fixture = std::string(TARVIK_SOURCE_DIR) + "/tests/terminal/link_fixture";
        // Wine shows the Linux root as drive Z, so an absolute Linux path needs that prefix to be
        // opened.
        if (fixture.starts_with('/')) fixture = "Z:" + fixture;
        base = fs::path(utf8_to_wide(fixture));
        // From here the broker reads the fixture instead of the files written above, and `base`
        // follows so that the survival check looks in the same place.
        t.use_store_base(base);
    }
    const auto results = t.call({"{}", R"({"op":"recent","session":"live-link"})"});
    // One session whether the expired link could be removed or not: it must be left out of the
    // list either way. The assertion is fatal because the next line indexes the entry.
    ASSERT_EQ(results.at(0).get("sessions").size(), 1u) << dump(results.at(0));
    EXPECT_EQ(results.at(0).get("sessions").at(0).get("terminalSessionId").as_string(), "live-link");
    EXPECT_EQ(dump(results.at(1).get("events")),
              R"([{"content":"through the link","timestamp":"2030-01-01T00:00:00.000Z","type":"command"}])");
    EXPECT_TRUE(fs::exists(base / "TarvikApp" / "elsewhere" / "closed" / "keep" / "keep.txt"));
    if (links) {
        // symlink_status looks at the link itself. A plain exists() follows it and would also
        // report false for a link left behind with its target gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(t.sessions() / "closed-link")));
    }
}

// Every text handed out passes the secret detector first: the selected
// events as a whole (also beyond the cut made for the answer) and the
// highlighted text; switched off in its settings, the text comes back.
TEST(TerminalProcess, SafeGuardHoldsBackKeyShapedText) {
    Terminals t;
    const std::string key = std::string("AKIA") + "Q3ZT7LMN4XWR2PVB";  // shaped like an access key id
    // In s-env the key is printed by e1 and not by e2, so only some selections contain it. In
    // s-long it starts after 4050 filler bytes and a space, beyond the 4000 bytes an answer would
    // show, and must be detected all the same.
    t.record(R"("sessions":[{"folder":"s-env","session":{"terminalSessionId":"s-env","terminalName":"Env"},)"
             R"("commands":[{"print":"AWS_ACCESS_KEY_ID=)" +
             key +
             R"(","display":"printenv","commandId":"e1"},{"print":"done","commandId":"e2"}]},)"
             R"({"folder":"s-long","session":{"terminalSessionId":"s-long"},"events":[{"type":"stdout","content":")" +
             std::string(4050, 'x') + " " + key + R"("}]}])");
    const ContextWriter writer(t);
    // The highlighted text carries the key by itself, so the context op is checked separately from
    // the recorded events.
    t.write("terminal-context.json", R"({"terminalSessionId":"s-env","selection":"AWS_ACCESS_KEY_ID=)" + key +
                                         R"(","processId":)" + std::to_string(writer.pid()) + "}");

    JsonValue held = error("needs_input", "SAFE_GUARD_REVIEW_REQUIRED",
                           "This content requires Safe Guard review. A deterministic local detector found possible "
                           "secret content. Use an approved Connection or Keyring reference instead.");
    // The preview keeps the variable name and replaces the 20-character key with eight bullets, so
    // neither its text nor its length is given away.
    held.set("findings")
        .push(members({{"detector", "content.cloud_access_key"},
                       {"preview", "AWS_ACCESS_KEY_ID=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"}}));
    held.set("terminalSessionId") = "s-env";
    JsonValue selection_held =
        error("needs_input", "SAFE_GUARD_REVIEW_REQUIRED",
              "The highlighted terminal text requires Safe Guard review. A deterministic local detector found "
              "possible secret content.");
    // The same finding as for events; only the message differs, as it speaks of the highlighted
    // text.
    selection_held.set("findings") = held.get("findings");
    selection_held.set("terminalSessionId") = "s-env";

    // The checks below refer to these by position, so new calls belong at the end.
    const std::vector<std::string> calls = {
        R"({"op":"recent","session":"s-env"})",
        R"({"op":"command","session":"s-env","commandId":"e1"})",
        R"({"op":"search","session":"s-env","query":"aws"})",
        R"({"op":"context"})",
        R"({"op":"last_output","session":"s-env"})",
        R"({"op":"recent","session":"s-long","limit":1})",
    };
    auto results = t.call(calls);
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_EQ(dump(results[0]), dump(held));
    EXPECT_EQ(dump(results[1]), dump(held));
    EXPECT_EQ(dump(results[2]), dump(held));
    EXPECT_EQ(dump(results[3]), dump(selection_held));
    EXPECT_TRUE(results[4].get("ok").as_bool(false)) << dump(results[4]);  // the key is not in the last output
    // The finding alone leads to the refusal here, although the cut answer would not have
    // contained the key.
    EXPECT_EQ(results[5].get("error_code").as_string(), "SAFE_GUARD_REVIEW_REQUIRED") << dump(results[5]);
    EXPECT_EQ(results[5].get("findings").at(0).get("detector").as_string(), "content.cloud_access_key");

    t.data().write_settings(R"({"enabled":false})");
    // The same calls in a new broker, which starts with the detector switched off.
    results = t.call(calls);
    ASSERT_EQ(results.size(), calls.size());
    for (const auto& r : results)
        EXPECT_TRUE(r.get("ok").as_bool(false)) << dump(r);
    // Event 0 is the command, event 1 its output, now returned in full.
    EXPECT_EQ(results[0].get("events").at(1).get("content").as_string(), "AWS_ACCESS_KEY_ID=" + key);
    EXPECT_EQ(results[3].get("selection").as_string(), "AWS_ACCESS_KEY_ID=" + key);
    // Switching the detector off does not lift the length limit: the 4071 bytes recorded still
    // come back as 4000.
    EXPECT_EQ(results[5].get("events").at(0).get("content").as_string().size(), 4000u);
}
