// memory_search latency with the Python stand-in library on an index of
// 10,000 notes. Every call locates and probes an interpreter and starts a
// bridge by design, so the figures are split into those parts and the
// query itself. The reference is the same tool run inside this process
// (run_memory_tool, no MCP framing, no process hop); the two alternate call
// by call so both see the same machine load, and the ratio shows what the
// program adds around the parts it cannot avoid.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "broker/memory/library_bridge.h"
#include "broker/memory/memory_tools.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/self.h"

using namespace tarvikapp;

namespace {

constexpr int kNotes = 10000;
constexpr int kRounds = 30;
constexpr int kWarmQueries = 200;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Figures {
    double p50 = 0, p99 = 0;
};

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

const char* const kWords[] = {"sqlite", "migration", "decision", "storage", "cache",   "index",
                              "parser", "retry",     "timeout",  "schema",  "release", "rollback",
                              "budget", "latency",   "handover", "review"};

void write_notes(const std::filesystem::path& dir) {
    std::mt19937 rng(42);
    const char* const kinds[] = {"decision", "work_order", "continuity", "changed_file"};
    for (int i = 0; i < kNotes; ++i) {
        const auto folder = dir / kinds[i % 4];
        std::filesystem::create_directories(folder);
        std::ofstream out(folder / ("n" + std::to_string(i) + ".md"), std::ios::binary);
        out << "---\nkind: " << kinds[i % 4] << "\nupdated: 2026-" << (1 + i % 12) << "-" << (10 + i % 18) << "\n";
        if (i > 0) out << "supersedes: " << kinds[(i - 1) % 4] << "/n" << (i - 1) << ".md\n";
        out << "---\n# Note " << i << " about " << kWords[rng() % 16] << "\n";
        for (int w = 0; w < 120; ++w)
            out << kWords[rng() % 16] << (w % 12 == 11 ? ".\n" : " ");
        out << "See [[n" << rng() % kNotes << "]].\n";
    }
}

int run_quiet(const WideString& program, std::vector<std::string> args) {
    platform::SpawnOptions spawn;
    spawn.program = std::filesystem::path(program);
    spawn.args = std::move(args);
    spawn.out = platform::ChildStream::Null;
    platform::ChildProcess child;
    if (!child.start(spawn)) return -1;
    return child.wait(600000).value_or(-1);
}

std::string call_line(int id, const std::string& query) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"memory_search","arguments":{"project":"app","query":")" + query +
           R"(","limit":20}}})" + "\n";
}

}  // namespace

int main() {
    const WideString python = platform::find_executable(u"python3");
    if (python.empty()) {
        std::puts("memory_search: skipped (no python3)");
        return 0;
    }
    const auto top =
        std::filesystem::temp_directory_path() / ("tarvik_bench_memory_" + std::to_string(std::random_device{}()));
    const auto tools = std::string(TARVIK_SOURCE_DIR) + "/tools";
    platform::env_set("PYTHONPATH", tools);
    platform::env_set("PYTHONDONTWRITEBYTECODE", "1");
    write_notes(top / "notes");
    const auto build0 = Clock::now();
    if (run_quiet(python, {tools + "/build_memory_index.py", (top / "notes").string(), (top / "work").string()}) != 0) {
        std::puts("memory_search: the index could not be built");
        return 1;
    }
    std::printf("index of %d notes built in %.0f ms\n", kNotes, ms_since(build0));
    std::filesystem::create_directories(top / "work" / "app");
    const ProjectScope scope = {(top / "work" / "app").string()};
    BridgeSearch system_search;
    system_search.host = &platform::system_host();
    const std::string root = (top / "work").string();

    // The parts: locating with its probe, starting the bridge (up to its
    // first answer, less a warm query), and warm queries.
    std::vector<double> locate, start, warm;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = Clock::now();
        const BridgeLaunch launch = locate_library_bridge(system_search);
        locate.push_back(ms_since(t0));
        if (!launch.available) {
            std::printf("memory_search: no bridge (%s)\n", launch.failure.c_str());
            return 1;
        }
        LibraryBridge bridge(system_search);
        JsonValue params = JsonValue::object();
        params.set("operation") = "search";
        params.set("query") = kWords[r % 16];
        params.set("workspace_root") = root;
        std::string error;
        t0 = Clock::now();
        WideString start_error;
        bridge.start_bridge(start_error);
        bridge.library_call(params, 120000, error);
        const double first = ms_since(t0);
        t0 = Clock::now();
        bridge.library_call(params, 120000, error);
        const double again = ms_since(t0);
        start.push_back(first - again - locate.back());
        if (r == 0) {
            for (int q = 0; q < kWarmQueries; ++q) {
                params.set("query") = kWords[q % 16];
                t0 = Clock::now();
                bridge.library_call(params, 120000, error);
                warm.push_back(ms_since(t0));
            }
        }
    }

    // Whole calls: through the real process, and the same tool in process.
    platform::ChildProcess broker;
    platform::SpawnOptions spawn;
    spawn.program = platform::own_executable_path().parent_path() / "tarvik-broker";
    JsonValue roots = JsonValue::array();
    roots.push(scope[0]);
    spawn.env = {{"TARVIK_BROKER_TOKEN", "bench"}, {"TARVIK_WORKSPACE_ROOTS", dump(roots)}};
    if (!broker.start(spawn)) {
        std::puts("memory_search: tarvik-broker did not start");
        return 1;
    }
    std::vector<double> through, direct;
    std::string pending;
    char buf[65536];
    for (int r = 0; r < kRounds; ++r) {
        const std::string query = kWords[(r * 7) % 16];
        const std::string line = call_line(r + 1, query);
        auto t0 = Clock::now();
        broker.write_input(line.data(), line.size());
        while (pending.find('\n') == std::string::npos) {
            const auto n = broker.read_output(buf, sizeof buf);
            if (n <= 0) return 1;
            pending.append(buf, static_cast<std::size_t>(n));
        }
        through.push_back(ms_since(t0));
        pending.erase(0, pending.find('\n') + 1);

        JsonValue arguments = JsonValue::object();
        arguments.set("limit") = 20;
        arguments.set("project") = "app";
        arguments.set("query") = query;
        t0 = Clock::now();
        const JsonValue answer = run_memory_tool(memory_search, arguments, scope, system_search);
        direct.push_back(ms_since(t0));
        if (!answer.get("ok").as_bool(false)) {
            std::printf("memory_search failed: %s\n", answer.get("message").as_string().c_str());
            return 1;
        }
    }
    broker.close_input();
    broker.wait(10000);

    const Figures l = figures(locate), s = figures(start), w = figures(warm), t = figures(through), d = figures(direct);
    std::printf("locate + probe      p50 %8.1f ms  p99 %8.1f ms\n", l.p50, l.p99);
    std::printf("bridge start        p50 %8.1f ms  p99 %8.1f ms\n", s.p50, s.p99);
    std::printf("query (warm bridge) p50 %8.2f ms  p99 %8.2f ms\n", w.p50, w.p99);
    std::printf("memory_search through tarvik-broker  p50 %8.1f ms  p99 %8.1f ms\n", t.p50, t.p99);
    std::printf("same tool in process (reference)     p50 %8.1f ms  p99 %8.1f ms\n", d.p50, d.p99);
    std::printf("ratio through / in process: p50 %.3f  p99 %.3f\n", t.p50 / d.p50, t.p99 / d.p99);
    std::printf("parts (locate + start + query p50) %.1f ms of %.1f ms per call\n", l.p50 + s.p50 + w.p50, t.p50);
    // Goal: the program adds at most a tenth around the tool; the parts are
    // shown for the reader.
    bench::report_goal("memory_search p50, through vs in process", t.p50, d.p50, bench::at_most(1.1), "ms");
    bench::report_goal("memory_search p99, through vs in process", t.p99, d.p99, bench::no_goal(), "ms");
    bench::report_goal("memory locate + probe p50", l.p50, 0, bench::no_goal(), "ms");
    bench::report_goal("memory bridge start p50", s.p50, 0, bench::no_goal(), "ms");
    bench::report_goal("memory query, warm bridge, p50", w.p50, 0, bench::no_goal(), "ms");
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
    return 0;
}
