// What a call on a huge transcript holds: a recording extended to several
// GiB with nothing written into it (a sparse file: one line, never ended)
// and one with such a line among real events. Every op runs in a child
// process of its own (this test program again), which reports its peak
// memory, so what one op held shows whatever ran before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "broker/policy/app_data_paths.h"
#include "broker/terminal/terminal_context.h"
#include "broker/terminal/terminal_tool.h"
#include "broker/terminal/transcript_read.h"
#include "core/json_value.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/host.h"
#include "tarvik/platform/memory_use.h"
#include "tarvik/platform/self.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using tarvikapp::testing::TempTree;

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderVariable = "TARVIK_TEST_MEMORY_FOLDER";

const char* const kOps[] = {"list",  "metadata", "last_command", "last_output", "recent",
                            "since", "command",  "stderr",       "search",      "around"};

// The events' contents an op answered, joined with ',', or its error code.
std::string answered(const JsonValue& result) {
    if (!result.get("ok").as_bool(false)) return "error " + result.get("error_code").as_string();
    std::string out;
    for (const JsonValue& e : result.get("events").elements()) {
        if (!out.empty()) out += ',';
        out += e.get("content").as_string();
    }
    return out;
}

// `gap` zero bytes, then `after`: the zeros are a hole, not written.
void extend(const fs::path& file, std::uint64_t gap, const std::string& after) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0, std::ios::end);
    f.seekp(static_cast<std::streamoff>(gap), std::ios::cur);
    f << after;
}

// The exit codes of the command events an op answered, joined with ','.
std::string command_codes(const JsonValue& result) {
    std::string out;
    for (const JsonValue& e : result.get("events").elements()) {
        if (e.get("type").as_string() != "command") continue;
        if (!out.empty()) out += ',';
        out += e.get("exitCode").is_number() ? std::to_string(e.get("exitCode").as_int64(0)) : "none";
    }
    return out;
}

struct OpReport {
    std::uint64_t grew = 0;  // peak after the op less the peak before it
    std::string answer;
    std::string codes;
};

// The sanitizer's allocator keeps freed blocks in quarantine and adds
// shadow memory, so a peak measured under it says nothing of ours.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsOurs = false;
#else
constexpr bool kPeakIsOurs = true;
#endif

// Runs `op` in a child on the store under `folder`.
OpReport run_op(const TempTree& folder, const std::string& op, const std::string& since = "") {
    tarvikapp::testing::RunOptions o;
    o.args = {"--gtest_filter=TranscriptMemoryChild.*"};
    o.env = {{kFolderVariable, folder.text()}, {"TARVIK_TEST_MEMORY_OP", op}, {"TARVIK_TEST_MEMORY_SINCE", since}};
    o.timeout_ms = 600000;
    const tarvikapp::testing::RunResult r = tarvikapp::testing::run_program(platform::own_executable_path(), o);
    OpReport report;
    for (const std::string& line : tarvikapp::testing::output_lines(r.out)) {
        if (line.rfind("op report ", 0) != 0) continue;
        const JsonValue v = parse_json(line.substr(10));
        report.grew = static_cast<std::uint64_t>(v.get("after").as_int64(0) - v.get("before").as_int64(0));
        report.answer = v.get("answer").as_string();
        report.codes = v.get("codes").as_string();
        return report;
    }
    ADD_FAILURE() << op << " gave no report (exit " << r.exit_code << "):\n" << r.out;
    return report;
}

}  // namespace

// The child's part: one op on the store the parent made, and what it cost.
TEST(TranscriptMemoryChild, OneOp) {
    const std::string folder = platform::env_fixed(kFolderVariable, 1024);
    const std::string op = platform::env_fixed("TARVIK_TEST_MEMORY_OP", 64);
    if (folder.empty() || op.empty()) GTEST_SKIP() << "run by TranscriptMemory only";
    TerminalContext context;
    context.host = &platform::system_host();
    context.app_folder = platform::append_path(utf8_to_wide(folder), u"TarvikApp");
    context.data = app_data_paths(utf8_to_wide(folder), u"");
    JsonValue arguments = JsonValue::object();
    arguments.set("op") = op;
    arguments.set("session") = "s";
    arguments.set("commandId") = "c2";
    arguments.set("since") = platform::env_fixed("TARVIK_TEST_MEMORY_SINCE", 64);
    const std::uint64_t before = platform::peak_resident_bytes();
    ASSERT_NE(before, 0u);
    const JsonValue result = terminal_tool(arguments, context);
    JsonValue report = JsonValue::object();
    report.set("before") = static_cast<std::int64_t>(before);
    report.set("after") = static_cast<std::int64_t>(platform::peak_resident_bytes());
    report.set("answer") = op == "list" ? std::to_string(result.get("sessions").size()) : answered(result);
    report.set("codes") = command_codes(result);
    std::printf("op report %s\n", dump(report).c_str());
}

// A line over the cap is passed over as a broken one, in every direction,
// and no op holds more than a few caps of it, however long it is.
TEST(TranscriptMemory, AHugeLineCostsNoMoreThanTheCap) {
    if (!kPeakIsOurs) GTEST_SKIP() << "peak memory is the sanitizer's here";
    const std::uint64_t bound = 4 * kTranscriptLineCap;
    const std::uint64_t gib = std::uint64_t{1} << 30;

    // Nothing but one line of 4.5 GiB that never ends.
    {
        TempTree t;
        t.file("TarvikApp/terminal-sessions/s/session.json", R"({"terminalSessionId":"s","terminalName":"big"})");
        const fs::path transcript = t.file("TarvikApp/terminal-sessions/s/transcript.jsonl", "{\"type\":\"stdout\"");
        extend(transcript, 4 * gib + gib / 2, "x");
        ASSERT_GT(fs::file_size(transcript), 4 * gib);
        for (const char* op : kOps) {
            const OpReport r = run_op(t, op);
            EXPECT_LE(r.grew, bound) << op;
            EXPECT_EQ(r.answer, std::string(op) == "list" ? "1" : "") << op;
        }
    }

    // Real events around a line of 3 GiB: the events are read, the line
    // is not, forwards, backwards and as a tail.
    {
        TempTree t;
        t.file("TarvikApp/terminal-sessions/s/session.json", R"({"terminalSessionId":"s","terminalName":"big"})");
        const fs::path transcript =
            t.file("TarvikApp/terminal-sessions/s/transcript.jsonl",
                   "{\"type\":\"command\",\"content\":\"make\",\"commandId\":\"c1\"}\n"
                   "{\"type\":\"stdout\",\"content\":\"built\",\"commandId\":\"c1\",\"exitCode\":0}\n"
                   "{\"type\":\"stdout\",\"content\":\"");
        extend(transcript, 3 * gib,
               "\"}\n"
               "{\"type\":\"command\",\"content\":\"test\",\"commandId\":\"c2\"}\n"
               "{\"type\":\"stdout\",\"content\":\"passed\",\"commandId\":\"c2\",\"exitCode\":0}\n");
        const struct {
            const char* op;
            const char* answer;
        } cases[] = {
            {"list", "1"},
            {"metadata", ""},
            {"last_command", "test"},
            {"last_output", "test,passed"},
            {"recent", "make,built,test,passed"},
            {"since", "make,built,test,passed"},
            {"command", "test,passed"},
            {"stderr", ""},
            // The newest 1 MiB begins inside the huge line.
            {"search", "test,passed"},
            {"around", "test,passed"},
        };
        for (const auto& c : cases) {
            const OpReport r = run_op(t, c.op);
            EXPECT_LE(r.grew, bound) << c.op;
            EXPECT_EQ(r.answer, c.answer) << c.op;
        }
    }
}

// A long recording of small events: the ops that read the whole file, and
// those that look backwards for a command found only at its start, hold
// what their answer can use, not the events they pass. The one command
// opens the file and takes its exit code from the last event, so it is
// followed through all of it.
TEST(TranscriptMemory, ManySmallEventsCostWhatTheAnswerHolds) {
    if (!kPeakIsOurs) GTEST_SKIP() << "peak memory is the sanitizer's here";
    const std::uint64_t bound = 64u * 1024 * 1024;
    TempTree t;
    t.file("TarvikApp/terminal-sessions/s/session.json", R"({"terminalSessionId":"s","terminalName":"long"})");
    const fs::path transcript =
        t.file("TarvikApp/terminal-sessions/s/transcript.jsonl",
               R"({"type":"command","content":"build","commandId":"c2","timestamp":"2026-12-15T10:00:00.000Z"})"
               "\n");
    {
        const std::string line =
            R"({"type":"stdout","content":"compiling","commandId":"c1","timestamp":"2026-12-15T10:00:00.000Z"})"
            "\n";
        std::string block;
        while (block.size() < (std::size_t{1} << 20))
            block += line;
        std::ofstream out(transcript, std::ios::binary | std::ios::app);
        for (int i = 0; i < 80; ++i)
            out << block;
        // The shortest events there are, which take many times their bytes
        // once read.
        std::string empty;
        while (empty.size() < (std::size_t{8} << 20))
            empty += "{}\n";
        out << empty;
        for (int i = 0; i < 80; ++i)
            out << block;
        out << R"({"type":"stdout","content":"late","commandId":"c1","timestamp":"2026-12-15T11:00:00.000Z"})"
               "\n"
               R"({"type":"system_message","commandId":"c2","exitCode":3,"timestamp":"2026-12-15T11:00:00.000Z"})"
               "\n";
    }
    ASSERT_GT(fs::file_size(transcript), 168u << 20);
    const auto compiling = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            (s += s.empty() ? "" : ",") += "compiling";
        return s;
    };
    const struct {
        const char* op;
        std::string answer;
        const char* codes;
    } cases[] = {
        {"last_command", "build", "3"},
        {"last_output", "build," + compiling(39), "3"},
        // The exit marker is selected but not shown.
        {"recent", compiling(38) + ",late", ""},
        {"since", "late", ""},
        {"command", "build", "3"},
        {"stderr", "", ""},
        // The newest 1 MiB: an empty query matches every event.
        {"search", compiling(40), ""},
        {"around", "", ""},
    };
    for (const auto& c : cases) {
        const OpReport r = run_op(t, c.op, "2026-12-15T11");
        EXPECT_LE(r.grew, bound) << c.op;
        EXPECT_EQ(r.answer, c.answer) << c.op;
        EXPECT_EQ(r.codes, c.codes) << c.op;
    }
}
