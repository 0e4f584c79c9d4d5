// The transcript store against small on-disk stores: listing, retention,
// links, the context file, and reading transcripts forwards, as a tail and
// backwards from the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "broker/terminal/transcript_store.h"
#include "tarvik/platform/app_data.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/process_liveness.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using tarvikapp::testing::TempTree;

namespace fs = std::filesystem;

namespace {

// A store under a private LOCALAPPDATA (only the store reads it here; the
// policy files are not involved).
class Store {
public:
    // The old value is read in the initialiser, before the body replaces it; the other order would
    // save the test's own folder. The variable belongs to the whole process, so each test sees
    // only the store of the Store object it holds.
    Store() : saved_(platform::env_value("LOCALAPPDATA")) { platform::env_set("LOCALAPPDATA", data_.text()); }
    // Runs while data_ still exists, since members are destroyed after the destructor's body, so
    // the variable stops naming the temporary tree before the tree's own destructor runs.
    ~Store() {
        if (saved_) {
            platform::env_set("LOCALAPPDATA", *saved_);
        } else {
            // A variable that was missing is removed again rather than set to an empty text, so
            // that later tests see it missing as before.
            platform::env_unset("LOCALAPPDATA");
        }
    }
    // A copy would restore the environment a second time, possibly while another Store still
    // relies on its own value.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Only builds the path. Nothing is created until write or session is called, which the test of
    // a missing store folder depends on.
    fs::path app() const { return data_.dir() / "TarvikApp"; }
    fs::path sessions() const { return app() / "terminal-sessions"; }
    // Binary mode keeps "\n" and "\r\n" byte for byte, so sizes and tail offsets match the strings
    // in the tests. Truncation lets a test rewrite one settings file in a loop, and the temporary
    // stream closes at the end of its statement, so the reader that follows finds the full text.
    void write(const fs::path& rel, const std::string& text) const {
        const fs::path p = app() / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    // The folder name is UTF-8 and is widened first, so a name such as "caf\xc3\xa9" does not
    // depend on the system's narrow code page.
    void session(const std::string& folder, const std::string& meta, const std::string& transcript = "") const {
        const fs::path base = fs::path("terminal-sessions") / fs::path(utf8_to_wide(folder));
        // Made here and not left to write, so that a session with neither file still has its
        // folder.
        fs::create_directories(app() / base);
        if (!meta.empty()) write(base / "session.json", meta);
        if (!transcript.empty()) write(base / "transcript.jsonl", transcript);
    }

private:
    TempTree data_;
    // Empty when the variable was not set, which is different from set but empty.
    std::optional<std::string> saved_;
};

std::vector<std::string> ids(const std::vector<TerminalSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions)
        out.push_back(s.id);
    return out;
}

// The values are pasted in without escaping, so they must already be valid inside a JSON string.
// There is no "created" field, and an empty id or date is written as an empty string, not left
// out.
std::string meta(const std::string& id, const std::string& last, bool closed, const std::string& name = "") {
    return R"({"terminalSessionId":")" + id + R"(","terminalName":")" + name + R"(","lastActivity":")" + last +
           R"(","closed":)" + (closed ? "true" : "false") + "}";
}

// `extra` follows the closing quote of the content, so it has to start with a comma. The line feed
// is part of the result: line("command", "ls") is 34 bytes long.
std::string line(const std::string& type, const std::string& content, const std::string& extra = "") {
    return R"({"type":")" + type + R"(","content":")" + content + "\"" + extra + "}\n";
}

std::vector<std::string> contents(const std::vector<TranscriptEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(e.content);
    return out;
}

}  // namespace

TEST(TranscriptStore, NoStoreFolderListsNothing) {
    Store s;
    // Pruning is asked for as well, so neither listing nor pruning may create the folder or fail
    // without it.
    EXPECT_TRUE(list_sessions(true).empty());
    EXPECT_FALSE(fs::exists(s.sessions()));
}

TEST(TranscriptStore, RootFallsBackToTheDataFolderNeverTheCurrentDirectory) {
    Store s;
    EXPECT_EQ(terminal_sessions_root(), s.sessions().u16string());
    // This is the value the Store set, not the machine's own; it is put back at the end so that
    // the destructor starts from the usual state.
    const auto saved = platform::env_value("LOCALAPPDATA");
    platform::env_unset("LOCALAPPDATA");
    const WideString base = platform::local_app_data_folder();
    const WideString root = terminal_sessions_root();
    // Whether a data folder is still found without the variable depends on the system, so both
    // outcomes are accepted. With no base the root must be empty, because a bare "TarvikApp" path
    // would be resolved against the current directory.
    if (base.empty()) {
        EXPECT_EQ(root, u"");
    } else {
        EXPECT_EQ(root, platform::append_path(platform::append_path(base, u"TarvikApp"), u"terminal-sessions"));
    }
    if (saved) platform::env_set("LOCALAPPDATA", *saved);
}

TEST(TranscriptStore, ListingOrderDefaultsAndRetention) {
    Store s;
    const std::string old = "2001-01-01T00:00:00.000Z";
    // The id differs from the folder name, which shows that session.json wins when it gives one.
    s.session("newer", meta("id-newer", "2030-01-02T00:00:00.000Z", false), line("command", "ls"));
    s.session("older", meta("", "2030-01-01T00:00:00.000Z", true, "Build"));  // id from the folder
    s.session("no-meta", "", "x\n");
    // Shares its date with the next session and differs in being closed, so the pair shows that
    // age alone does not delete a session.
    s.session("old-closed", meta("gone", old, true));
    s.session("old-open", meta("kept", old, false));
    s.session("caf\xc3\xa9",
              "\xEF\xBB\xBF"
              R"({"created":"2029-01-01T00:00:00.000Z"})");  // lastActivity from created
    // A file beside the session folders; the count of six below holds only if it is passed over.
    s.write("terminal-sessions/plain-file", "not a session");
    s.write("terminal-retention.json", R"({"keepDays":7})");

    // Without pruning nothing is deleted.
    EXPECT_EQ(list_sessions(false).size(), 6u);
    // The newest activity comes first, and the session without any date comes last. With seven
    // days kept, only the closed session from 2001 goes.
    const auto sessions = list_sessions(true);
    EXPECT_EQ(ids(sessions), (std::vector<std::string>{"id-newer", "older", "caf\xc3\xa9", "kept", "no-meta"}));
    EXPECT_FALSE(fs::exists(s.sessions() / "old-closed"));
    EXPECT_TRUE(fs::exists(s.sessions() / "old-open"));

    // Fields missing from session.json appear as empty strings. The 34 bytes are the single "ls"
    // line with its line feed.
    EXPECT_EQ(dump(session_to_json(sessions[0])),
              R"({"closed":false,"created":"","cwd":"","lastActivity":"2030-01-02T00:00:00.000Z","shell":"",)"
              R"("terminalName":"","terminalSessionId":"id-newer","transcriptBytes":34})");
    EXPECT_EQ(sessions[2].last_activity, "2029-01-01T00:00:00.000Z");
    // The size counts the bytes of "x\n", though that line is not a valid event.
    EXPECT_EQ(sessions[4].transcript_bytes, 2);
    // No transcript file gives -1, so it can be told from a size of 0.
    EXPECT_EQ(sessions[3].transcript_bytes, -1);
}

TEST(TranscriptStore, RetentionSetting) {
    Store s;
    EXPECT_EQ(read_retention_days(), 30);  // no file
    // Whole days from 0 to 3650 are taken and a fraction is cut off, so 7.9 gives 7. A number
    // outside the range is not clamped: 3651 gives the default of 30, as do a string, a missing
    // key and broken JSON.
    const std::pair<const char*, int> cases[] = {
        {R"({"keepDays":7})", 7},
        {R"({"keepDays":0})", 0},
        {R"({"keepDays":3650})", 3650},
        {R"({"keepDays":3651})", 30},
        {R"({"keepDays":5000})", 30},
        {R"({"keepDays":-1})", 30},
        {R"({"keepDays":"7"})", 30},
        {R"({"keepDays":7.9})", 7},
        {R"({})", 30},
        {R"([7])", 30},
        {R"({"keepDays":7)", 30},
        {"\xEF\xBB\xBF{\"keepDays\":9}", 9},  // a byte order mark is skipped
    };
    // The same file is rewritten in each round, so the setting has to be read afresh on every
    // call.
    for (const auto& [text, days] : cases) {
        s.write("terminal-retention.json", text);
        EXPECT_EQ(read_retention_days(), days) << text;
    }
    // keepDays 0 switches pruning off.
    s.write("terminal-retention.json", R"({"keepDays":0})");
    // Closed and from 2001, so the default of 30 days would delete it; it stays only because 0 is
    // not taken as "older than zero days".
    s.session("old", meta("old", "2001-01-01T00:00:00.000Z", true));
    EXPECT_EQ(list_sessions(true).size(), 1u);
}

TEST(TranscriptStore, LinkedSessionFolders) {
    Store s;
    // Lies outside the sessions folder, so its contents can be listed only through the links.
    const fs::path elsewhere = s.app() / "elsewhere";
    fs::create_directories(elsewhere / "closed" / "sub");
    fs::create_directories(elsewhere / "live");
    s.write("elsewhere/closed/session.json", meta("closed-link", "2001-01-01T00:00:00.000Z", true));
    s.write("elsewhere/closed/sub/keep.txt", "keep");
    s.write("elsewhere/live/session.json", meta("live-link", "2030-01-01T00:00:00.000Z", false));
    s.write("elsewhere/live/transcript.jsonl", line("command", "through the link"));
    // The session helper is not used here, so the parent of the links must be made by hand.
    fs::create_directories(s.sessions());
    const bool links =
        platform::create_symbolic_link((elsewhere / "closed").u16string(), (s.sessions() / "a").u16string(), true) &&
        platform::create_symbolic_link((elsewhere / "live").u16string(), (s.sessions() / "b").u16string(), true);
    // Making links can need a privilege, on Windows for example, so a refusal skips the test and
    // does not fail it.
    if (!links) GTEST_SKIP() << "no folder links here; the end-to-end fixture covers them";

    const auto sessions = list_sessions(true);
    // The id comes from the session.json behind the link, not from the link's name "b".
    ASSERT_EQ(ids(sessions), std::vector<std::string>{"live-link"});
    // The expired link went as a link; what it pointed to is untouched.
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.sessions() / "a")));
    // A file one level down, which a recursive delete that followed the link would have removed.
    EXPECT_TRUE(fs::exists(elsewhere / "closed" / "sub" / "keep.txt"));
    EXPECT_EQ(contents(read_transcript(transcript_path(sessions[0]), 0)), std::vector<std::string>{"through the link"});
}

TEST(TranscriptStore, TranscriptIsReadFromTheSessionsOwnFolder) {
    Store s;
    // Ids taken from session.json that would point elsewhere if joined to the root.
    s.session("one", meta("../two", "2030-01-02T00:00:00.000Z", false), line("command", "from one"));
    // Joined to the root, the id "one" would lead to the other session's folder and give "from
    // one".
    s.session("two", meta("one", "2030-01-01T00:00:00.000Z", false), line("command", "from two"));
    const auto sessions = list_sessions(true);
    // The finder returns a pointer into `sessions`, so the vector must stay alive and unchanged
    // while the pointer is used.
    const TerminalSession* hostile = find_session_by_id(sessions, "../two");
    const TerminalSession* swapped = find_session_by_id(sessions, "one");
    ASSERT_TRUE(hostile && swapped);
    EXPECT_EQ(contents(read_transcript(transcript_path(*hostile), 0)), std::vector<std::string>{"from one"});
    EXPECT_EQ(contents(read_transcript(transcript_path(*swapped), 0)), std::vector<std::string>{"from two"});
}

TEST(TranscriptStore, FindersAndDuplicateIds) {
    std::vector<TerminalSession> sessions(4);
    const char* names[] = {"Build", "build", "BUILDS", "Run"};
    for (int i = 0; i < 4; ++i) {
        // The first two share the id "same"; the others become "id2" and "id3".
        sessions[i].id = i < 2 ? "same" : "id" + std::to_string(i);
        sessions[i].name = names[i];
    }
    // Ids are compared with case, and the first of two equal ids wins.
    EXPECT_EQ(find_session_by_id(sessions, "same"), &sessions[0]);
    EXPECT_EQ(find_session_by_id(sessions, "SAME"), nullptr);
    // Names are compared without case but as a whole, so "BUILDS" is no match; all matches come
    // back in list order, leaving the caller to deal with an ambiguous name.
    EXPECT_EQ(find_sessions_by_name(sessions, "BUILD"),
              (std::vector<const TerminalSession*>{&sessions[0], &sessions[1]}));
    EXPECT_TRUE(find_sessions_by_name(sessions, "").empty());
}

TEST(TranscriptStore, ContextNeedsALiveWriter) {
    Store s;
    EXPECT_TRUE(read_terminal_context().is_null());
    // The test's own process is certain to be running during the test.
    const std::string own = std::to_string(platform::current_process_id());
    // The live case comes first, so a context remembered from it would make the later cases fail.
    const std::pair<std::string, bool> cases[] = {
        {R"({"terminalSessionId":"a","processId":)" + own + "}", true},
        {R"({"terminalSessionId":"a","processId":2147483644})", false},  // never a process
        {R"({"terminalSessionId":"a"})", false},
        {R"({"terminalSessionId":"a","processId":"1"})", false},
        {R"({"terminalSessionId":"a","processId":)" + own, false},
        {"[" + own + "]", false},
    };
    for (const auto& [text, live] : cases) {
        s.write("terminal-context.json", text);
        const JsonValue ctx = read_terminal_context();
        EXPECT_EQ(ctx.is_object(), live) << text;
        if (live) {
            EXPECT_EQ(ctx.get("terminalSessionId").as_string(), "a");
        }
    }
}

TEST(TranscriptReader, LinesExitCodesAndEventObjects) {
    Store s;
    // Ten lines, of which the blank one, the plain text and the array are dropped without ending
    // the read; seven events remain.
    const std::string text = line("command", "make", R"(,"commandId":"c1")") + "\r\n" + "not json\n" + "[1]\n" +
                             line("command", "again", R"(,"commandId":"c1")") +
                             line("stdout", "x", R"(,"commandId":"c1","exitCode":"2")") +
                             line("system_message", "", R"(,"commandId":"c1","exitCode":2)") +
                             line("command", "never ends", R"(,"commandId":"c2")") +
                             line("system_message", "", R"(,"commandId":"c1","exitCode":7)") +
                             R"({"type":"stdout","content":"no line feed"})";
    s.session("s", meta("s", "", false), text);
    const auto events = read_transcript((s.sessions() / "s" / "transcript.jsonl").u16string(), 0);
    ASSERT_EQ(contents(events), (std::vector<std::string>{"make", "again", "x", "", "never ends", "", "no line feed"}));
    // Both commands c1 take the first later code: 2, not 7; a string is no code.
    EXPECT_EQ(events[0].exit_code, 2);
    EXPECT_TRUE(events[1].has_exit_code);
    EXPECT_EQ(events[1].exit_code, 2);
    EXPECT_FALSE(events[2].has_exit_code);
    EXPECT_FALSE(events[4].has_exit_code);
    EXPECT_EQ(events[4].exit_code, -1);

    TranscriptEvent e;
    e.timestamp = "t";
    e.type = "stdout";
    e.content = std::string(5000, 'a');
    e.job_id = "j";
    // 5000 bytes are cut to 4000 and marked. There is no exitCode key while has_exit_code is
    // false, and the unset command id is left out too.
    EXPECT_EQ(dump(event_to_json(e, 4000)), R"({"content":")" + std::string(4000, 'a') +
                                                R"(","jobId":"j","timestamp":"t","truncated":true,"type":"stdout"})");
    e.content.clear();
    e.has_exit_code = true;
    e.exit_code = -3;
    // Empty content drops its key, while a negative exit code is still written because the flag
    // decides, not the value.
    EXPECT_EQ(dump(event_to_json(e, 4000)), R"({"exitCode":-3,"jobId":"j","timestamp":"t","type":"stdout"})");
    // Exactly at the limit nothing is cut, so the mark must be absent.
    e.content = std::string(4000, 'b');
    EXPECT_FALSE(event_to_json(e, 4000).contains("truncated"));

    // The cut never splits a character: it moves back to the character's
    // start. Malformed bytes are left for the output line to replace.
    const std::string euro = "\xE2\x82\xAC";
    // The euro sign takes three bytes. After 3999 letters only its first byte fits, so the cut
    // moves back to 3999; after 3997 it ends exactly at 4000 and stays. The byte E9 does not
    // continue a character, so the cut before the second one stands.
    const struct {
        std::string content;
        std::string shown;
    } cuts[] = {
        {std::string(3999, 'a') + euro, std::string(3999, 'a')},
        {std::string(3998, 'a') + euro + "z", std::string(3998, 'a')},
        {std::string(3997, 'a') + euro + "z", std::string(3997, 'a') + euro},
        {std::string(3999, 'a') + "\xE9\xE9", std::string(3999, 'a') + "\xE9"},
    };
    for (const auto& c : cuts) {
        e.content = c.content;
        const JsonValue v = event_to_json(e, 4000);
        EXPECT_EQ(v.get("content").as_string(), c.shown) << c.content.size();
        EXPECT_TRUE(v.get("truncated").as_bool(false));
    }
}

TEST(TranscriptReader, TailDropsTheCutLine) {
    Store s;
    std::string text;
    const std::string pad(1000, 'p');
    for (int i = 0; i < 3200; ++i)
        text += line("stdout", std::to_string(i) + pad);  // 3 MiB and a bit
    s.session("s", meta("s", "", false), text);
    const WideString path = (s.sessions() / "s" / "transcript.jsonl").u16string();
    const auto tail = read_transcript(path, 1048576);
    const std::size_t cut = text.size() - 1048576;
    const std::size_t first_full = text.find('\n', cut) + 1;
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.front().content,
              parse_json(text.substr(first_full, text.find('\n', first_full) - first_full)).get("content").as_string());
    EXPECT_EQ(tail.back().content, "3199" + pad);

    // A tail that begins exactly on a line start still drops that line.
    const std::string exact = line("stdout", "a") + line("stdout", "b") + line("stdout", "c");
    s.session("e", meta("e", "", false), exact);
    const WideString exact_path = (s.sessions() / "e" / "transcript.jsonl").u16string();
    // Each line is 32 bytes, so a limit of 64 starts right at "b"; the reader gives "b" up and
    // returns "c" alone.
    EXPECT_EQ(contents(read_transcript(exact_path, exact.size() - line("stdout", "a").size())),
              std::vector<std::string>{"c"});
    // A limit above the file's 96 bytes starts at the beginning, where no line is cut and none may
    // be dropped.
    EXPECT_EQ(contents(read_transcript(exact_path, exact.size() + 5)), (std::vector<std::string>{"a", "b", "c"}));
}

// Reading backwards must give exactly the suffix of the forward reading,
// wherever the blocks fall: lines far longer than a block, empty lines,
// carriage returns, junk, and a half-written last line.
TEST(TranscriptReader, BackwardsEqualsTheSuffixOfTheWholeFile) {
    Store s;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        const std::string extra = R"(,"commandId":"c)" + std::to_string(i / 7) + "\"" +
                                  (i % 7 == 6 ? R"(,"exitCode":)" + std::to_string(i) : std::string());
        // The multiplier spreads the lengths from 0 to nearly 150000 bytes, so line starts fall at
        // many different places within the blocks.
        text += line(i % 7 == 0 ? "command" : "stdout",
                     std::string(static_cast<std::size_t>(i * 997 % 150000), 'x') + std::to_string(i), extra);
        if (i % 50 == 0) text += "\n\r\ngarbage\n";
    }
    // One line of many blocks, gathered once when its start is reached.
    text += line("stdout", std::string(700000, 'y'));
    text += R"({"type":"stdout","content":"half)";
    s.session("s", meta("s", "", false), text);
    const WideString path = (s.sessions() / "s" / "transcript.jsonl").u16string();
    const auto whole = read_transcript(path, 0);
    // The 400 numbered lines and the long one; the half-written line and the junk give no events.
    ASSERT_EQ(whole.size(), 401u);
    // 1 must skip the half-written line to find an event, and 1000 is never reached, so that
    // reading ends at the start of the file.
    for (std::size_t want : {1u, 2u, 9u, 57u, 399u, 401u, 1000u}) {
        const auto newest =
            read_transcript_newest(path, [want](const std::vector<TranscriptEvent>& v) { return v.size() >= want; });
        // The reader may return more than was asked for, so only the lower bound is tied to
        // `want`.
        ASSERT_GE(newest.size(), std::min<std::size_t>(want, whole.size())) << want;
        // Must hold before the subtraction below, which is unsigned and would wrap round.
        ASSERT_LE(newest.size(), whole.size());
        const std::size_t offset = whole.size() - newest.size();
        for (std::size_t i = 0; i < newest.size(); ++i) {
            EXPECT_EQ(newest[i].content, whole[offset + i].content) << want << " " << i;
            // A command's code stands on a later line, so reading from the end must pair them just
            // as reading forwards does.
            EXPECT_EQ(newest[i].has_exit_code, whole[offset + i].has_exit_code) << want << " " << i;
            EXPECT_EQ(newest[i].exit_code, whole[offset + i].exit_code) << want << " " << i;
        }
    }
}
