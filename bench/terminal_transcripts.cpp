// tarvik_terminal on a long-running terminal: the ops that only need the
// newest events (recent, last_command, last_output) on a 256 MiB
// transcript against the same ops on a 1 MiB one, in the same run. The
// goal is a ratio of at most 2: the cost follows the answer, not the file.
// For scale, reading the whole 256 MiB transcript is shown too, and search
// (which reads the newest 1 MiB) on both.
//
// Before any figure is printed, the tool's answers on the large transcript
// are checked against a reading of the whole file.
//
// One huge event: `recent` (and the other backward ops) on a transcript
// whose newest command printed one 64 MiB event, against one that printed
// a 1 MiB event, per byte of the event: the goal is a ratio near 1 (cost
// linear in the event), with `since` (a forward reading) beside it. And
// `search` with a 128 KiB query against a 256 KiB event of the same
// letter, the shape that costs a naive comparison the product of both.
// A plain forward reading of the same files is shown for scale: past the
// processor's caches every byte costs more, linear or not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/bench_report.h"
#include "broker/terminal/terminal_tool.h"
#include "broker/terminal/transcript_read.h"
#include "tarvik/platform/fs.h"

using namespace tarvikapp;
namespace fs = std::filesystem;

namespace {

fs::path g_base;
// What every call is given: the store and the data layout under g_base, on
// the disk.
TerminalContext g_context;

// Blocks of one command, 60 output lines of about 100 bytes and the exit
// marker, like a build log, until the file reaches `bytes`.
void write_transcript(const fs::path& folder, const std::string& id, std::uint64_t bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / "session.json") << R"({"terminalSessionId":")" << id << R"(","terminalName":")" << id
                                           << R"(","closed":false,"lastActivity":"2026-12-15T10:00:00.000Z"})";
    std::ofstream out(folder / "transcript.jsonl", std::ios::binary);
    const std::string pad(60, '.');
    std::uint64_t written = 0;
    char line[512];
    for (std::uint64_t block = 0; written < bytes; ++block) {
        int n = std::snprintf(line, sizeof line,
                              R"({"type":"command","content":"make target%llu","commandId":"c%llu",)"
                              R"("timestamp":"2026-12-15T10:00:00.000Z"})"
                              "\n",
                              static_cast<unsigned long long>(block), static_cast<unsigned long long>(block));
        out.write(line, n);
        written += static_cast<std::uint64_t>(n);
        for (int i = 0; i < 60; ++i) {
            n = std::snprintf(line, sizeof line,
                              R"({"type":"output","content":"[%d/60] compiling unit %d %s","commandId":"c%llu",)"
                              R"("timestamp":"2026-12-15T10:00:00.000Z"})"
                              "\n",
                              i, i, pad.c_str(), static_cast<unsigned long long>(block));
            out.write(line, n);
            written += static_cast<std::uint64_t>(n);
        }
        n = std::snprintf(line, sizeof line,
                          R"({"type":"system_message","commandId":"c%llu","exitCode":0,)"
                          R"("timestamp":"2026-12-15T10:00:00.000Z"})"
                          "\n",
                          static_cast<unsigned long long>(block));
        out.write(line, n);
        written += static_cast<std::uint64_t>(n);
    }
}

// A command, then one output event of about `event_bytes` (short build-log
// lines joined inside one content), then a few ordinary events.
void write_big_event(const fs::path& folder, const std::string& id, std::uint64_t event_bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / "session.json") << R"({"terminalSessionId":")" << id << R"(","terminalName":")" << id
                                           << R"(","closed":false,"lastActivity":"2026-12-15T10:00:00.000Z"})";
    std::ofstream out(folder / "transcript.jsonl", std::ios::binary);
    const char* const stamp = R"("timestamp":"2026-12-15T10:00:00.000Z"})";
    out << R"({"type":"command","content":"make all","commandId":"c1",)" << stamp << "\n";
    out << R"({"type":"output","commandId":"c1","content":")";
    const std::string log_line = "[ 12/60] compiling unit 12 of the project ..........\\n";
    for (std::uint64_t written = 0; written < event_bytes; written += log_line.size())
        out << log_line;
    out << "\"," << stamp << "\n";
    for (int i = 0; i < 5; ++i)
        out << R"({"type":"output","commandId":"c1","content":"done )" << i << "\"," << stamp << "\n";
}

// One event of 256 KiB of one letter, for the hostile search query.
void write_search_event(const fs::path& folder, const std::string& id) {
    fs::create_directories(folder);
    std::ofstream(folder / "session.json") << R"({"terminalSessionId":")" << id << R"(","terminalName":")" << id
                                           << R"(","closed":false,"lastActivity":"2026-12-15T10:00:00.000Z"})";
    std::ofstream(folder / "transcript.jsonl", std::ios::binary)
        << R"({"type":"output","content":")" << std::string(256u << 10, 'a')
        << R"(","timestamp":"2026-12-15T10:00:00.000Z"})"
        << "\n";
}

constexpr std::uint64_t kHugeEvent = 64u << 20;
constexpr std::uint64_t kSmallEvent = 1u << 20;

void build_store() {
    g_base = fs::temp_directory_path() / "tarvik_bench_terminal";
    const fs::path sessions = g_base / "TarvikApp" / "terminal-sessions";
    if (!fs::exists(g_base / "complete")) {
        fs::remove_all(g_base);
        write_transcript(sessions / "small", "small", 1u << 20);
        write_transcript(sessions / "large", "large", 256u << 20);
        std::ofstream(g_base / "complete") << "";
    }
    if (!fs::exists(g_base / "complete-events")) {
        write_big_event(sessions / "event64", "event64", kHugeEvent);
        write_big_event(sessions / "event1", "event1", kSmallEvent);
        write_search_event(sessions / "letters", "letters");
        std::ofstream(g_base / "complete-events") << "";
    }
    g_context.host = &platform::system_host();
    g_context.app_folder = platform::append_path(g_base.u16string(), u"TarvikApp");
    g_context.data = app_data_paths(g_base.u16string(), u"");
}

std::string arguments(const char* op, const char* session) {
    return std::string(R"({"op":")") + op + R"(","session":")" + session + R"(","query":"target"})";
}

void tool_op(benchmark::State& state, const char* op, const char* session) {
    const JsonValue args = parse_json(arguments(op, session));
    for (auto _ : state) {
        const JsonValue r = terminal_tool(args, g_context);
        if (!r.get("ok").as_bool(false)) {
            state.SkipWithError(dump(r).c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}

// The query never matches, and every prefix of it matches everywhere.
void hostile_search(benchmark::State& state) {
    JsonValue args = JsonValue::object();
    args.set("op") = "search";
    args.set("session") = "letters";
    args.set("query") = std::string(128u << 10, 'a') + "b";
    for (auto _ : state) {
        const JsonValue r = terminal_tool(args, g_context);
        if (!r.get("ok").as_bool(false) || r.get("events").size() != 0) {
            state.SkipWithError(dump(r).substr(0, 200).c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}

void whole_file(benchmark::State& state, const char* session) {
    const WideString path = (g_base / "TarvikApp" / "terminal-sessions" / session / "transcript.jsonl").u16string();
    for (auto _ : state) {
        const auto events = read_transcript(*g_context.host, path, 0);
        benchmark::DoNotOptimize(events.data());
    }
}

// The tool's events for an op on the large session must be what a reading
// of the whole file selects.
bool answers_match_whole_file() {
    const WideString path = (g_base / "TarvikApp" / "terminal-sessions" / "large" / "transcript.jsonl").u16string();
    const auto all = read_transcript(*g_context.host, path, 0);
    std::size_t last_command = all.size();
    while (last_command > 0 && all[last_command - 1].type != "command")
        --last_command;
    if (last_command == 0) return false;
    JsonValue want_last = JsonValue::array();
    want_last.push(event_to_json(all[last_command - 1], 4000));
    JsonValue want_recent = JsonValue::array();
    for (std::size_t i = all.size() - 40; i < all.size(); ++i) {
        if (all[i].type == "system_message" && all[i].content.empty() && all[i].has_exit_code) continue;
        want_recent.push(event_to_json(all[i], 4000));
    }
    JsonValue want_output = JsonValue::array();
    for (std::size_t i = last_command - 1; i < all.size() && want_output.size() < 40; ++i) {
        if (i == last_command - 1 || all[i].type == "output") want_output.push(event_to_json(all[i], 4000));
    }
    auto events = [](const char* op) {
        return dump(terminal_tool(parse_json(arguments(op, "large")), g_context).get("events"));
    };
    return events("last_command") == dump(want_last) && events("recent") == dump(want_recent) &&
           events("last_output") == dump(want_output);
}

class TimeReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;  // real time per iteration, ms
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    build_store();
    if (!answers_match_whole_file()) {
        std::fprintf(stderr, "answers differ from a whole-file reading\n");
        return 1;
    }
    const char* ops[] = {"recent", "last_command", "last_output", "search"};
    for (const char* op : ops) {
        for (const char* session : {"small", "large"}) {
            benchmark::RegisterBenchmark((std::string(op) + "/" + session).c_str(), tool_op, op, session)
                ->Unit(benchmark::kMillisecond);
        }
    }
    const char* event_ops[] = {"recent", "last_command", "last_output", "since"};
    for (const char* op : event_ops) {
        for (const char* session : {"event1", "event64"}) {
            benchmark::RegisterBenchmark((std::string(op) + "/" + session).c_str(), tool_op, op, session)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const char* session : {"event1", "event64"}) {
        benchmark::RegisterBenchmark((std::string("whole_file_read/") + session).c_str(), whole_file, session)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("search/hostile_query", hostile_search)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("whole_file_read/large", whole_file, "large")
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n256 MiB against 1 MiB (goal: at most 2):\n");
    for (const char* op : ops) {
        const double small = reporter.times[std::string(op) + "/small"];
        const double large = reporter.times[std::string(op) + "/large"];
        if (small > 0 && large > 0)
            std::printf("  %-13s %8.3f ms vs %8.3f ms  ratio %.2f\n", op, large, small, large / small);
        bench::report_goal(std::string("terminal ") + op + ", 256 MiB vs 1 MiB transcript", large, small,
                           bench::at_most(2), "ms");
    }
    std::printf("\nOne 64 MiB event against one 1 MiB event, per byte (goal: near 1, linear):\n");
    for (const char* op : event_ops) {
        const double small = reporter.times[std::string(op) + "/event1"];
        const double large = reporter.times[std::string(op) + "/event64"];
        if (small > 0 && large > 0) {
            std::printf("  %-13s %8.1f ms vs %6.2f ms  per MiB %6.2f vs %6.2f  ratio %.2f\n", op, large, small,
                        large / 64, small, (large / 64) / small);
        }
        // "Near 1" taken as at most 1.5: past the caches a byte costs more.
        bench::report_goal(std::string("terminal ") + op + ", 64 MiB vs 1 MiB event, per MiB", large / 64, small,
                           bench::at_most(1.5), "ms/MiB");
    }
    // The same file read forwards, for scale: what a linear reading of the
    // event costs per byte at each size.
    const double forward_small = reporter.times["whole_file_read/event1"];
    const double forward_large = reporter.times["whole_file_read/event64"];
    if (forward_small > 0 && forward_large > 0) {
        std::printf("  %-13s %8.1f ms vs %6.2f ms  per MiB %6.2f vs %6.2f  ratio %.2f\n", "forward read", forward_large,
                    forward_small, forward_large / 64, forward_small, (forward_large / 64) / forward_small);
    }
    bench::report_goal("plain forward read, 64 MiB vs 1 MiB, per MiB (scale)", forward_large / 64, forward_small,
                       bench::no_goal(), "ms/MiB");
    const double hostile = reporter.times["search/hostile_query"];
    if (hostile > 0) std::printf("  search, 128 KiB query against a 256 KiB event: %.2f ms\n", hostile);
    bench::report_goal("terminal search, 128 KiB query in a 256 KiB event", hostile, 0, bench::no_goal(), "ms");
    const double whole = reporter.times["whole_file_read/large/iterations:3"];
    const double recent = reporter.times["recent/large"];
    if (whole > 0 && recent > 0)
        std::printf("  whole-file read of 256 MiB: %.1f ms (%.0fx recent)\n", whole, whole / recent);
    benchmark::Shutdown();
    return 0;
}
