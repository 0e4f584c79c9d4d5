// Reading transcripts forwards, as a tail and backwards from the end, and
// the event objects handed to the agent; over in-memory stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/terminal/transcript_read.h"
#include "tests/terminal/store_fixture.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

TEST(TranscriptReader, LinesExitCodesAndEventObjects) {
    MemoryStore s;
    const std::string text = line("command", "make", R"(,"commandId":"c1")") + "\r\n" + "not json\n" + "[1]\n" +
                             line("command", "again", R"(,"commandId":"c1")") +
                             line("stdout", "x", R"(,"commandId":"c1","exitCode":"2")") +
                             line("system_message", "", R"(,"commandId":"c1","exitCode":2)") +
                             line("command", "never ends", R"(,"commandId":"c2")") +
                             line("system_message", "", R"(,"commandId":"c1","exitCode":7)") +
                             R"({"type":"stdout","content":"no line feed"})";
    s.session("s", meta("s", "", false), text);
    const auto events = read_transcript(s.files(), MemoryStore::session_path("s", "transcript.jsonl"), 0);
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
    EXPECT_EQ(dump(event_to_json(e, 4000)), R"({"content":")" + std::string(4000, 'a') +
                                                R"(","jobId":"j","timestamp":"t","truncated":true,"type":"stdout"})");
    e.content.clear();
    e.has_exit_code = true;
    e.exit_code = -3;
    EXPECT_EQ(dump(event_to_json(e, 4000)), R"({"exitCode":-3,"jobId":"j","timestamp":"t","type":"stdout"})");
    e.content = std::string(4000, 'b');
    EXPECT_FALSE(event_to_json(e, 4000).contains("truncated"));

    // The cut never splits a character: it moves back to the character's
    // start. Malformed bytes are left for the output line to replace.
    const std::string euro = "\xE2\x82\xAC";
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
    MemoryStore s;
    std::string text;
    const std::string pad(1000, 'p');
    for (int i = 0; i < 3200; ++i)
        text += line("stdout", std::to_string(i) + pad);  // 3 MiB and a bit
    s.session("s", meta("s", "", false), text);
    const WideString path = MemoryStore::session_path("s", "transcript.jsonl");
    const auto tail = read_transcript(s.files(), path, 1048576);
    const std::size_t cut = text.size() - 1048576;
    const std::size_t first_full = text.find('\n', cut) + 1;
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.front().content,
              parse_json(text.substr(first_full, text.find('\n', first_full) - first_full)).get("content").as_string());
    EXPECT_EQ(tail.back().content, "3199" + pad);

    // A tail that begins exactly on a line start still drops that line.
    const std::string exact = line("stdout", "a") + line("stdout", "b") + line("stdout", "c");
    s.session("e", meta("e", "", false), exact);
    const WideString exact_path = MemoryStore::session_path("e", "transcript.jsonl");
    EXPECT_EQ(contents(read_transcript(s.files(), exact_path, exact.size() - line("stdout", "a").size())),
              std::vector<std::string>{"c"});
    EXPECT_EQ(contents(read_transcript(s.files(), exact_path, exact.size() + 5)),
              (std::vector<std::string>{"a", "b", "c"}));
}

// Reading backwards must give exactly the suffix of the forward reading,
// wherever the blocks fall: lines far longer than a block, empty lines,
// carriage returns, junk, and a half-written last line.
TEST(TranscriptReader, BackwardsEqualsTheSuffixOfTheWholeFile) {
    MemoryStore s;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        const std::string extra = R"(,"commandId":"c)" + std::to_string(i / 7) + "\"" +
                                  (i % 7 == 6 ? R"(,"exitCode":)" + std::to_string(i) : std::string());
        text += line(i % 7 == 0 ? "command" : "stdout",
                     std::string(static_cast<std::size_t>(i * 997 % 150000), 'x') + std::to_string(i), extra);
        if (i % 50 == 0) text += "\n\r\ngarbage\n";
    }
    // One line of many blocks, gathered once when its start is reached.
    text += line("stdout", std::string(700000, 'y'));
    text += R"({"type":"stdout","content":"half)";
    s.session("s", meta("s", "", false), text);
    const WideString path = MemoryStore::session_path("s", "transcript.jsonl");
    const auto whole = read_transcript(s.files(), path, 0);
    ASSERT_EQ(whole.size(), 401u);
    for (std::size_t want : {1u, 2u, 9u, 57u, 399u, 401u, 1000u}) {
        const auto newest = read_transcript_newest(
            s.files(), path, [want](const std::vector<TranscriptEvent>& v) { return v.size() >= want; });
        ASSERT_GE(newest.size(), std::min<std::size_t>(want, whole.size())) << want;
        ASSERT_LE(newest.size(), whole.size());
        const std::size_t offset = whole.size() - newest.size();
        for (std::size_t i = 0; i < newest.size(); ++i) {
            EXPECT_EQ(newest[i].content, whole[offset + i].content) << want << " " << i;
            EXPECT_EQ(newest[i].has_exit_code, whole[offset + i].has_exit_code) << want << " " << i;
            EXPECT_EQ(newest[i].exit_code, whole[offset + i].exit_code) << want << " " << i;
        }
    }
}

// A transcript the system refuses to open or to read gives no events,
// forwards or backwards, and nothing half-read.
TEST(TranscriptReader, RefusedTranscriptGivesNoEvents) {
    for (const auto call : {FakeHost::Call::Open, FakeHost::Call::Read}) {
        MemoryStore s;
        s.session("s", meta("s", "", false), line("command", "a") + line("stdout", "b"));
        const WideString path = MemoryStore::session_path("s", "transcript.jsonl");
        s.files().refuse(call, path);
        EXPECT_TRUE(read_transcript(s.files(), path, 0).empty());
        EXPECT_TRUE(read_transcript(s.files(), path, 4).empty());
        EXPECT_TRUE(read_transcript_newest(s.files(), path, [](const auto&) { return false; }).empty());
    }
}

// A line of exactly the cap is an event like any other; one byte more (a
// carriage return before the line feed counts) and it is passed over,
// whichever way the transcript is read, also as the last line that has no
// line feed.
TEST(TranscriptReader, LinesOverTheCapArePassedOver) {
    auto sized = [](char fill, std::size_t size) {
        const std::string head = R"({"type":"stdout","content":")", tail = "\"}";
        return head + std::string(size - head.size() - tail.size(), fill) + tail;
    };
    const std::string at_cap = sized('k', kTranscriptLineCap);
    MemoryStore s;
    s.session("s", meta("s", "", false),
              line("command", "a") + at_cap + "\n" + sized('o', kTranscriptLineCap + 1) + "\n" +
                  sized('r', kTranscriptLineCap) + "\r\n" + line("stdout", "b") + sized('e', kTranscriptLineCap + 1));
    const WideString path = MemoryStore::session_path("s", "transcript.jsonl");
    const auto whole = read_transcript(s.files(), path, 0);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0].content, "a");
    EXPECT_EQ(whole[1].content, parse_json(at_cap).get("content").as_string());
    EXPECT_EQ(whole[2].content, "b");
    const auto newest = read_transcript_newest(s.files(), path, [](const auto&) { return false; });
    EXPECT_EQ(contents(newest), contents(whole));
}
