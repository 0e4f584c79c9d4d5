// The store and its session folders: the root and the files beside it,
// listing, retention, links, the context file, and what the listing does
// when the file system refuses a call. The store is held in memory except
// where deleting on the disk is the point.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "broker/terminal/session_list.h"
#include "broker/terminal/store_files.h"
#include "broker/terminal/transcript_read.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/process_liveness.h"
#include "tests/support/temp_tree.h"
#include "tests/terminal/store_fixture.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace fs = std::filesystem;

TEST(TranscriptStore, RootIsTheSessionsFolderOfTheContext) {
    MemoryStore s;
    EXPECT_EQ(terminal_sessions_root(s.context()), MemoryStore::path("terminal-sessions"));
    // No sessions folder yet: nothing listed, nothing deleted.
    EXPECT_TRUE(list_sessions(s.context(), true).empty());
    EXPECT_TRUE(s.removed().empty());
}

// An unknown folder is no store at all: never one taken relative to the
// current directory (pruning deletes folders, and agents start the broker
// inside their checkouts). Not one call reaches the file system.
TEST(TranscriptStore, UnknownFolderMeansNoStore) {
    MemoryStore s;
    s.session("s", meta("s", "2001-01-01T00:00:00.000Z", true));
    TerminalContext unknown = s.context();
    unknown.app_folder.clear();
    s.files().clear_calls();
    EXPECT_EQ(terminal_sessions_root(unknown), u"");
    EXPECT_TRUE(list_sessions(unknown, true).empty());
    EXPECT_TRUE(read_terminal_context(unknown).is_null());
    EXPECT_EQ(read_retention_days(unknown), 30);
    EXPECT_TRUE(s.files().calls().empty());
    EXPECT_TRUE(s.removed().empty());
}

TEST(TranscriptStore, ListingOrderDefaultsAndRetention) {
    MemoryStore s;
    const std::string old = "2001-01-01T00:00:00.000Z";
    s.session("newer", meta("id-newer", "2030-01-02T00:00:00.000Z", false), line("command", "ls"));
    s.session("older", meta("", "2030-01-01T00:00:00.000Z", true, "Build"));  // id from the folder
    s.session("no-meta", "", "x\n");
    s.session("old-closed", meta("gone", old, true));
    s.session("old-open", meta("kept", old, false));
    s.session("caf\xc3\xa9",
              "\xEF\xBB\xBF"
              R"({"created":"2029-01-01T00:00:00.000Z"})");  // lastActivity from created
    s.write("terminal-sessions/plain-file", "not a session");
    s.write("terminal-retention.json", R"({"keepDays":7})");

    // Without pruning nothing is deleted.
    EXPECT_EQ(list_sessions(s.context(), false).size(), 6u);
    EXPECT_TRUE(s.removed().empty());
    const auto sessions = list_sessions(s.context(), true);
    EXPECT_EQ(ids(sessions), (std::vector<std::string>{"id-newer", "older", "caf\xc3\xa9", "kept", "no-meta"}));
    EXPECT_EQ(s.removed(), std::vector<WideString>{MemoryStore::session_path("old-closed")});
    EXPECT_EQ(s.files().file_type(MemoryStore::session_path("old-open")), platform::FileType::Directory);

    EXPECT_EQ(dump(session_to_json(sessions[0])),
              R"({"closed":false,"created":"","cwd":"","lastActivity":"2030-01-02T00:00:00.000Z","shell":"",)"
              R"("terminalName":"","terminalSessionId":"id-newer","transcriptBytes":34})");
    EXPECT_EQ(sessions[2].last_activity, "2029-01-01T00:00:00.000Z");
    EXPECT_EQ(sessions[4].transcript_bytes, 2);
    EXPECT_EQ(sessions[3].transcript_bytes, -1);
}

TEST(TranscriptStore, RetentionSetting) {
    MemoryStore s;
    EXPECT_EQ(read_retention_days(s.context()), 30);  // no file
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
    for (const auto& [text, days] : cases) {
        s.write("terminal-retention.json", text);
        EXPECT_EQ(read_retention_days(s.context()), days) << text;
    }
    // keepDays 0 switches pruning off.
    s.write("terminal-retention.json", R"({"keepDays":0})");
    s.session("old", meta("old", "2001-01-01T00:00:00.000Z", true));
    EXPECT_EQ(list_sessions(s.context(), true).size(), 1u);
    EXPECT_TRUE(s.removed().empty());
}

// Session folders that are links are listed and read through the link; an
// expired one is deleted as the link itself (its own path in the store),
// never as the folder it points to.
TEST(TranscriptStore, LinkedSessionFoldersInMemory) {
    MemoryStore s;
    s.write("elsewhere/closed/session.json", meta("closed-link", "2001-01-01T00:00:00.000Z", true));
    s.write("elsewhere/live/session.json", meta("live-link", "2030-01-01T00:00:00.000Z", false));
    s.write("elsewhere/live/transcript.jsonl", line("command", "through the link"));
    s.files().add_link(MemoryStore::session_path("a"), MemoryStore::path("elsewhere/closed"));
    s.files().add_link(MemoryStore::session_path("b"), MemoryStore::path("elsewhere/live"));

    const auto sessions = list_sessions(s.context(), true);
    ASSERT_EQ(ids(sessions), std::vector<std::string>{"live-link"});
    EXPECT_EQ(s.removed(), std::vector<WideString>{MemoryStore::session_path("a")});
    EXPECT_EQ(s.files().file_type(MemoryStore::path("elsewhere/closed/session.json")), platform::FileType::Regular);
    EXPECT_EQ(contents(read_transcript(s.files(), transcript_path(sessions[0]), 0)),
              std::vector<std::string>{"through the link"});
}

// The same on the disk, with the system's deletion.
TEST(TranscriptStore, LinkedSessionFoldersOnDisk) {
    TempTree t;
    TerminalContext context;
    context.host = &platform::system_host();
    context.app_folder = t.path("TarvikApp").u16string();
    const fs::path sessions_dir = t.path("TarvikApp/terminal-sessions");
    const fs::path elsewhere = t.path("TarvikApp/elsewhere");
    t.file("TarvikApp/elsewhere/closed/session.json", meta("closed-link", "2001-01-01T00:00:00.000Z", true));
    t.file("TarvikApp/elsewhere/closed/sub/keep.txt", "keep");
    t.file("TarvikApp/elsewhere/live/session.json", meta("live-link", "2030-01-01T00:00:00.000Z", false));
    t.file("TarvikApp/elsewhere/live/transcript.jsonl", line("command", "through the link"));
    t.folder("TarvikApp/terminal-sessions");
    const bool links =
        platform::create_symbolic_link((elsewhere / "closed").u16string(), (sessions_dir / "a").u16string(), true) &&
        platform::create_symbolic_link((elsewhere / "live").u16string(), (sessions_dir / "b").u16string(), true);
    if (!links) GTEST_SKIP() << "no folder links here; the end-to-end fixture covers them";

    const auto sessions = list_sessions(context, true);
    ASSERT_EQ(ids(sessions), std::vector<std::string>{"live-link"});
    // The expired link went as a link; what it pointed to is untouched.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions_dir / "a")));
    EXPECT_TRUE(fs::exists(elsewhere / "closed" / "sub" / "keep.txt"));
    EXPECT_EQ(contents(read_transcript(*context.host, transcript_path(sessions[0]), 0)),
              std::vector<std::string>{"through the link"});
}

// A folder whose status the system refuses is skipped; a listing that
// fails part-way still lists what it read; a transcript that cannot be
// opened has no size.
TEST(TranscriptStore, RefusedCallsSkipWhatTheyHide) {
    MemoryStore s;
    for (const char* name : {"a", "b", "c", "d"})
        s.session(name, meta(name, "2030-01-01T00:00:00.000Z", false), line("command", name));
    s.files().refuse(FakeHost::Call::Status, MemoryStore::session_path("b"));
    s.files().refuse(FakeHost::Call::Open, MemoryStore::session_path("c", "transcript.jsonl"));
    auto sessions = list_sessions(s.context(), true);
    EXPECT_EQ(ids(sessions), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(sessions[0].transcript_bytes, static_cast<std::int64_t>(line("command", "a").size()));
    EXPECT_EQ(sessions[1].transcript_bytes, -1);

    s.files().break_listing(MemoryStore::path("terminal-sessions"), 2);
    EXPECT_EQ(ids(list_sessions(s.context(), true)), std::vector<std::string>{"a"});
    EXPECT_TRUE(s.removed().empty());
}

TEST(TranscriptStore, TranscriptIsReadFromTheSessionsOwnFolder) {
    MemoryStore s;
    // Ids taken from session.json that would point elsewhere if joined to the root.
    s.session("one", meta("../two", "2030-01-02T00:00:00.000Z", false), line("command", "from one"));
    s.session("two", meta("one", "2030-01-01T00:00:00.000Z", false), line("command", "from two"));
    const auto sessions = list_sessions(s.context(), true);
    const TerminalSession* hostile = find_session_by_id(sessions, "../two");
    const TerminalSession* swapped = find_session_by_id(sessions, "one");
    ASSERT_TRUE(hostile && swapped);
    EXPECT_EQ(contents(read_transcript(s.files(), transcript_path(*hostile), 0)), std::vector<std::string>{"from one"});
    EXPECT_EQ(contents(read_transcript(s.files(), transcript_path(*swapped), 0)), std::vector<std::string>{"from two"});
}

TEST(TranscriptStore, FindersAndDuplicateIds) {
    std::vector<TerminalSession> sessions(4);
    const char* names[] = {"Build", "build", "BUILDS", "Run"};
    for (int i = 0; i < 4; ++i) {
        sessions[i].id = i < 2 ? "same" : "id" + std::to_string(i);
        sessions[i].name = names[i];
    }
    EXPECT_EQ(find_session_by_id(sessions, "same"), &sessions[0]);
    EXPECT_EQ(find_session_by_id(sessions, "SAME"), nullptr);
    EXPECT_EQ(find_sessions_by_name(sessions, "BUILD"),
              (std::vector<const TerminalSession*>{&sessions[0], &sessions[1]}));
    EXPECT_TRUE(find_sessions_by_name(sessions, "").empty());
}

TEST(TranscriptStore, ContextNeedsALiveWriter) {
    MemoryStore s;
    EXPECT_TRUE(read_terminal_context(s.context()).is_null());
    // Whether the writer runs is the host's answer.
    s.files().set_running(4242);
    const std::string own = "4242";
    const std::pair<std::string, bool> cases[] = {
        {R"({"terminalSessionId":"a","processId":)" + own + "}", true},
        {R"({"terminalSessionId":"a","processId":4243})", false},  // no such process
        {R"({"terminalSessionId":"a"})", false},
        {R"({"terminalSessionId":"a","processId":"1"})", false},
        {R"({"terminalSessionId":"a","processId":)" + own, false},
        {"[" + own + "]", false},
    };
    for (const auto& [text, live] : cases) {
        s.write("terminal-context.json", text);
        const JsonValue ctx = read_terminal_context(s.context());
        EXPECT_EQ(ctx.is_object(), live) << text;
        if (live) {
            EXPECT_EQ(ctx.get("terminalSessionId").as_string(), "a");
        }
    }
}
