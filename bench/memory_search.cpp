// memory_search latency with the Python stand-in library on an index of
// 10,000 notes. Every call starts one bridge and ends it with the call (the
// launch is found on the first call only), so the floor of a call is one
// interpreter start plus one query. The reference is exactly that: the
// bridge started directly and asked once. One tarvik-broker connection
// makes the calls; calls and reference runs alternate, so both see the same
// machine load. Then the same connection makes 1,000 calls, and its
// resident memory after them is held against what it was after the first
// hundred.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_report.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/process_liveness.h"
#include "tarvik/platform/self.h"

using namespace tarvikapp;

namespace {

constexpr int kNotes = 10000;
constexpr int kRounds = 30;
constexpr int kLongCalls = 1000;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Figures {
    double p50 = 0, p99 = 0;
};

// Takes the samples by value, so sorting leaves the caller's order alone, and needs at least one
// sample because size() - 1 would wrap on an empty vector. The index is truncated, with no
// interpolation: 30 samples give 0.5 * 29 = 14.5, so v[14], and 0.99 * 29 = 28.71, so v[28]. The
// p99 of 30 rounds is therefore the second largest sample, not the maximum.
Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

// The literal 16 used with this table elsewhere is its length, so adding or removing a word means
// changing those places too.
const char* const kWords[] = {"sqlite", "migration", "decision", "storage", "cache",   "index",
                              "parser", "retry",     "timeout",  "schema",  "release", "rollback",
                              "budget", "latency",   "handover", "review"};

void write_notes(const std::filesystem::path& dir) {
    // The fixed seed makes mt19937 yield the same sequence on every run, so the notes have the
    // same text each time and figures from separate runs stay comparable.
    std::mt19937 rng(42);
    const char* const kinds[] = {"decision", "work_order", "continuity", "changed_file"};
    for (int i = 0; i < kNotes; ++i) {
        const auto folder = dir / kinds[i % 4];
        std::filesystem::create_directories(folder);
        std::ofstream out(folder / ("n" + std::to_string(i) + ".md"), std::ios::binary);
        out << "---\nkind: " << kinds[i % 4] << "\nupdated: 2026-" << (1 + i % 12) << "-" << (10 + i % 18) << "\n";
        // Links each note to the one before it, which lies in the previous kind's folder: note 5
        // is work_order/n5.md and names decision/n4.md. Note 0 has no predecessor and so no such
        // line.
        if (i > 0) out << "supersedes: " << kinds[(i - 1) % 4] << "/n" << (i - 1) << ".md\n";
        out << "---\n# Note " << i << " about " << kWords[rng() % 16] << "\n";
        // Writes 120 words as ten lines of twelve, since every twelfth word ends with a full stop
        // and a line feed.
        for (int w = 0; w < 120; ++w)
            out << kWords[rng() % 16] << (w % 12 == 11 ? ".\n" : " ");
        out << "See [[n" << rng() % kNotes << "]].\n";
    }
}

// Returns the program's exit code, or -1 both when it cannot be started and when wait yields no
// code. Standard output is discarded so that it does not mix with the printed figures.
int run_quiet(const WideString& program, std::vector<std::string> args) {
    platform::SpawnOptions spawn;
    spawn.program = std::filesystem::path(program);
    spawn.args = std::move(args);
    spawn.out = platform::ChildStream::Null;
    platform::ChildProcess child;
    if (!child.start(spawn)) return -1;
    return child.wait(600000).value_or(-1);
}

// The query is spliced in without JSON escaping, so it must hold no quotes, backslashes or control
// characters; the words in kWords meet this. The project and limit must stay equal to those set
// for the in-process call in main, or the two sides would do different work.
std::string call_line(int id, const std::string& query) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"memory_search","arguments":{"project":"app","query":")" + query +
           R"(","limit":20}}})" + "\n";
}

// One request line to a child, and the first line of its answer that
// starts with `reply` (a bridge writes a banner first); false when it ended.
bool ask_child(platform::ChildProcess& child, const std::string& line, std::string& pending,
               std::string_view reply = "{") {
    if (!child.write_input(line.data(), line.size())) return false;
    char buf[65536];
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            const bool answer = pending.compare(0, reply.size(), reply) == 0;
            pending.erase(0, end + 1);
            if (answer) return true;
            continue;
        }
        const auto n = child.read_output(buf, sizeof buf);
        if (n <= 0) return false;
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

// The floor of one call: the bridge started, asked once and ended.
double direct_start_and_query(const WideString& python, const std::string& root, const std::string& query) {
    const auto t0 = Clock::now();
    platform::ChildProcess bridge;
    platform::SpawnOptions spawn;
    spawn.program = std::filesystem::path(python);
    spawn.args = {"-m", "kmq_vorlen.bridge"};
    spawn.contain = true;
    if (!bridge.start(spawn)) return -1;
    JsonValue params = JsonValue::object();
    // Exactly what tarvik-broker asks a bridge for one memory_search.
    params.set("operation") = "search";
    params.set("project") = "app";
    params.set("query") = query;
    params.set("source") = "local";
    params.set("workspace_root") = root;
    JsonValue request = JsonValue::object();
    request.set("id") = 1;
    request.set("method") = "library";
    request.set("params") = std::move(params);
    std::string pending;
    const bool answered = ask_child(bridge, dump(request) + "\n", pending, R"({"id")");
    bridge.close_input();
    bridge.kill();
    bridge.wait(2000);
    return answered ? ms_since(t0) : -1;
}

// The resident memory in KiB of our child called `name` (the benchmarks
// run on Linux only), 0 when it is not found.
long child_resident_kib(const std::string& name) {
    const std::string parent = "PPid:\t" + std::to_string(platform::current_process_id());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line, comm;
        bool ours = false;
        long rss = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:\t", 0) == 0) comm = line.substr(6);
            if (line == parent) ours = true;
            if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
        }
        if (ours && comm == name) return rss;
    }
    return 0;
}

}  // namespace

int main() {
    // The interpreter itself, not a launcher script in front of it (such
    // scripts cost more than the bridge and vary from run to run):
    // tarvik-broker gets a search path holding only its folder, and the
    // reference starts the same program.
    WideString python;
    if (const WideString found = platform::find_executable(platform::executable_file_name(u"python3"));
        !found.empty()) {
        platform::SpawnOptions ask;
        ask.program = std::filesystem::path(found);
        ask.args = {"-c", "import sys; sys.stdout.write(sys.executable)"};
        platform::ChildProcess child;
        if (child.start(ask)) {
            std::string out;
            char buf[4096];
            for (std::int64_t n; (n = child.read_output(buf, sizeof buf)) > 0;)
                out.append(buf, static_cast<std::size_t>(n));
            if (child.wait(30000) == std::optional<int>(0)) python = utf8_to_wide(out);
        }
    }
    if (python.empty()) {
        std::puts("memory_search: skipped (no python3)");
        return 0;
    }
    std::printf("interpreter %s\n", wide_to_utf8(python).c_str());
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
    const std::string root = (top / "work").string();

    platform::ChildProcess broker;
    platform::SpawnOptions spawn;
    spawn.program = platform::own_executable_path().parent_path() / "tarvik-broker";
    JsonValue roots = JsonValue::array();
    roots.push((top / "work" / "app").string());
    spawn.env = {{"TARVIK_BROKER_TOKEN", "bench"},
                 {"TARVIK_WORKSPACE_ROOTS", dump(roots)},
                 {"PATH", std::filesystem::path(python).parent_path().string()}};
    if (!broker.start(spawn)) {
        std::puts("memory_search: tarvik-broker did not start");
        return 1;
    }
    std::string pending;
    int id = 0;
    auto call = [&](const std::string& query) {
        const auto t0 = Clock::now();
        const bool answered = ask_child(broker, call_line(++id, query), pending);
        return answered ? ms_since(t0) : -1.0;
    };

    // The first call finds the launch; the direct start beside it is the
    // first the machine sees of the interpreter too only if it runs first,
    // so the reference goes first.
    const double first_direct = direct_start_and_query(python, root, kWords[0]);
    const double first = call(kWords[0]);
    std::vector<double> calls, direct;
    for (int r = 1; r < kRounds; ++r) {
        const std::string query = kWords[(r * 7) % 16];
        direct.push_back(direct_start_and_query(python, root, query));
        calls.push_back(call(query));
    }
    if (first < 0 || first_direct < 0 || std::any_of(calls.begin(), calls.end(), [](double v) { return v < 0; }) ||
        std::any_of(direct.begin(), direct.end(), [](double v) { return v < 0; })) {
        std::puts("memory_search: a call or a direct start failed");
        return 1;
    }
    const Figures c = figures(calls), d = figures(direct);
    std::printf("memory_search through tarvik-broker  p50 %8.1f ms  p99 %8.1f ms  first %8.1f ms\n", c.p50, c.p99,
                first);
    std::printf("bridge started directly, asked once  p50 %8.1f ms  p99 %8.1f ms  first %8.1f ms\n", d.p50, d.p99,
                first_direct);

    // Memory over a long session.
    long after_hundred = 0;
    for (int r = kRounds; r < kLongCalls; ++r) {
        if (call(kWords[r % 16]) < 0) {
            std::puts("memory_search: a call failed");
            return 1;
        }
        if (r == 100) after_hundred = child_resident_kib("tarvik-broker");
    }
    const long after_all = child_resident_kib("tarvik-broker");
    std::printf("tarvik-broker resident memory after 100 calls %ld KiB, after %d calls %ld KiB\n", after_hundred,
                kLongCalls, after_all);
    broker.close_input();
    broker.wait(10000);

    bench::report_goal("memory_search p50 vs direct start + query", c.p50, d.p50, bench::at_most(1.2), "ms");
    bench::report_goal("memory_search first call vs direct start + query", first, first_direct, bench::at_most(1.2),
                       "ms");
    bench::report_goal("memory_search p99 vs direct start + query", c.p99, d.p99, bench::no_goal(), "ms");
    if (after_hundred > 0 && after_all > 0)
        bench::report_goal("tarvik-broker memory after 1000 calls vs after 100", static_cast<double>(after_all),
                           static_cast<double>(after_hundred), bench::at_most(1.1), "KiB");
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
    return 0;
}
