// workspace_search against the programs people would otherwise run.
//
// 1. The ripgrep engine against `rg --json` with the same command line run
//    directly (output drained with large blocking reads): the overhead of
//    polling the pipe, collecting and parsing. Also the collection loop
//    with a plain 20 ms sleep between empty polls, to show what waking on
//    output is worth.
//    And with a hit limit of 1 and of 100 against `rg -m1 --json` (at most
//    one match a file, a full walk): the engine stops reading ripgrep's
//    output, and ripgrep soon stops on the broken pipe, once the limit is
//    reached.
// 2. The in-process engine against `rg -j1` (one thread) and `grep -rn`,
//    for a literal, a case-insensitive literal and regular expressions
//    with and without a literal prefix (each holds a literal that every
//    match contains, which the engine looks for before matching).
//
// Corpora: the Boost headers (a large real source tree, warm in the page
// cache after the first run) and a generated tree with very long lines.
// Every figure is the median of several runs; each line ends with the
// ratio to its reference.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "broker/workspace/inprocess_search.h"
#include "broker/workspace/ripgrep_search.h"
#include "core/json_value.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/process.h"

using namespace tarvikapp;

namespace {

constexpr int kRuns = 5;

double median_seconds(const std::function<void()>& run) {
    std::vector<double> times;
    run();  // warm-up: page cache, first-touch allocations
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs a program, drains its standard output with blocking 64 KiB reads;
// returns the number of output lines.
// The roots searched on this machine.
WorkspaceContext on_system(const ProjectScope& roots) {
    WorkspaceContext context;
    context.scope = roots;
    context.host = &platform::system_host();
    return context;
}

std::size_t run_direct(const platform::SpawnOptions& spawn, std::size_t* bytes = nullptr) {
    platform::ChildProcess child;
    if (!child.start(spawn)) return 0;
    std::size_t lines = 0, total = 0;
    static char buf[65536];
    for (std::int64_t n; (n = child.read_output(buf, sizeof buf)) > 0;) {
        lines += static_cast<std::size_t>(std::count(buf, buf + n, '\n'));
        total += static_cast<std::size_t>(n);
    }
    child.wait(UINT32_MAX);
    if (bytes) *bytes = total;
    return lines;
}

platform::SpawnOptions spawn_of(const std::string& program, std::vector<std::string> args) {
    platform::SpawnOptions s;
    s.program = program;
    s.args = std::move(args);
    s.in = platform::ChildStream::Null;
    s.err = platform::ChildStream::Null;
    return s;
}

// The ripgrep engine's collection, but sleeping the whole 20 ms whenever
// the pipe is empty.
JsonValue ripgrep_with_plain_sleep(const ProjectScope& roots, const WorkspaceSearchRequest& request,
                                   const WideString& rg) {
    platform::SpawnOptions spawn;
    spawn.program = std::filesystem::path(rg);
    spawn.args = ripgrep_arguments(roots, request);
    spawn.in = platform::ChildStream::Null;
    spawn.err = platform::ChildStream::Output;
    platform::ChildProcess child;
    if (!child.start(spawn)) return JsonValue();
    std::string out;
    char buf[4096];
    for (;;) {
        const std::int64_t waiting = child.output_available();
        if (waiting < 0) break;
        if (waiting > 0) {
            const std::int64_t n = child.read_output(buf, std::min<std::int64_t>(waiting, sizeof buf));
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            if (out.size() > kRipgrepOutputCap) break;
            continue;
        }
        if (!child.wait(20)) continue;
        for (std::int64_t n; (n = child.read_output(buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        break;
    }
    child.close_output();
    child.wait(5000);
    return ripgrep_output_result(out, request.max_results);
}

// A tree of minified-looking files: lines of 200 KB to 900 KB, and a few
// of 3 MB (longer than the in-process engine searches), among short lines.
std::filesystem::path long_line_tree() {
    const auto root = std::filesystem::temp_directory_path() / "tarvik-bench-long-lines";
    if (std::filesystem::exists(root / "done")) return root;
    std::filesystem::create_directories(root);
    std::mt19937 random(7);
    const std::string words[] = {"function", "return", "var", "shared_ptr", "Template", "class", "x",
                                 "=",        ";",      "(",   ")",          "{",        "}",     "template <class T>",
                                 "if",       "else",   "null"};
    for (int f = 0; f < 24; ++f) {
        std::ofstream out(root / ("bundle" + std::to_string(f) + ".min.js"), std::ios::binary);
        for (int l = 0; l < 40; ++l) {
            const std::size_t size = l % 10 == 9 ? (f % 8 == 0 ? 3000000 : 200000 + random() % 700000) : 80;
            std::string line;
            while (line.size() < size) {
                line += words[random() % std::size(words)];
                line += ' ';
            }
            out << line << '\n';
        }
    }
    std::ofstream(root / "done") << "";
    return root;
}

// What the lines printed next measure (query and corpus), for the rows of
// the closing table.
std::string g_topic;

void report(const char* what, double seconds, double reference_seconds, const char* reference,
            bench::Goal goal = bench::no_goal()) {
    std::printf("  %-44s %8.1f ms   %-16s %8.1f ms   ratio %5.2f\n", what, seconds * 1e3, reference,
                reference_seconds * 1e3, seconds / reference_seconds);
    bench::report_goal(g_topic + ": " + what + " vs " + reference, seconds * 1e3, reference_seconds * 1e3, goal, "ms");
}

std::string corpus_name(const std::string& corpus) {
    return std::filesystem::path(corpus).filename().string();
}

void compare_ripgrep_engine(const std::string& corpus, const WideString& rg) {
    std::printf("\nripgrep engine vs rg --json run directly, corpus %s\n", corpus.c_str());
    struct Query {
        const char* name;
        std::string text;
        bool regex;
        std::int32_t max_results;
    };
    const Query queries[] = {
        {"literal -i, 100 hits", "shared_ptr", false, 100},
        {"literal -i, all hits", "shared_ptr", false, INT32_MAX},
        {"regex, all hits", "template\\s*<\\s*class\\s+\\w+\\s*>", true, INT32_MAX},
        {"dense literal (output over the cap)", "e", false, INT32_MAX},
    };
    for (const auto& q : queries) {
        WorkspaceSearchRequest request;
        request.query = q.text;
        request.regex = q.regex;
        request.max_results = q.max_results;
        const ProjectScope roots = {corpus};
        platform::SpawnOptions direct;
        direct.program = std::filesystem::path(rg);
        direct.args = ripgrep_arguments(roots, request);
        direct.in = platform::ChildStream::Null;
        direct.err = platform::ChildStream::Null;
        std::size_t bytes = 0;
        const double reference = median_seconds([&] { run_direct(direct, &bytes); });
        JsonValue result;
        const double ours = median_seconds([&] { result = run_ripgrep_search(on_system(roots), request, rg); });
        const double plain = median_seconds([&] { ripgrep_with_plain_sleep(roots, request, rg); });
        std::printf("  %s: rg writes %.1f MB; engine returns %lld hits\n", q.name, bytes / 1e6,
                    static_cast<long long>(result.get("count").as_int64(-1)));
        g_topic = std::string(q.name) + ", " + corpus_name(corpus);
        // Goal: collecting and parsing rg's output adds at most a tenth.
        report("engine", ours, reference, "rg --json", bench::at_most(1.1));
        report("engine with a plain 20 ms sleep", plain, reference, "rg --json");
    }
}

void compare_early_stop(const std::string& corpus, const WideString& rg) {
    std::printf("\nripgrep engine with a hit limit vs rg -m1 --json run directly, corpus %s\n", corpus.c_str());
    const std::string query = "include";
    std::size_t bytes = 0;
    const double reference = median_seconds([&] {
        run_direct(spawn_of(wide_to_utf8(rg), {"--json", "-m1", "-i", "-F", "--", query, corpus}), &bytes);
    });
    std::printf("  query %s: rg -m1 writes %.1f MB\n", query.c_str(), bytes / 1e6);
    g_topic = "hit limit, " + corpus_name(corpus);
    for (const std::int32_t limit : {1, 100}) {
        WorkspaceSearchRequest request;
        request.query = query;
        request.max_results = limit;
        JsonValue result;
        const double ours = median_seconds([&] { result = run_ripgrep_search(on_system({corpus}), request, rg); });
        const std::string what = "engine, max_results " + std::to_string(limit) + " (" +
                                 std::to_string(result.get("count").as_int64(-1)) + " hits)";
        // Goal: stopping at the limit is no slower than rg's own early stop.
        report(what.c_str(), ours, reference, "rg -m1 --json", bench::at_most(1));
    }
}

void compare_inprocess_engine(const std::string& corpus, const std::string& rg, const std::string& grep) {
    std::printf("\nin-process engine vs rg -j1 and grep -rn, corpus %s\n", corpus.c_str());
    struct Query {
        const char* name;
        std::string text;
        bool regex, case_sensitive;
    };
    const Query queries[] = {
        {"literal", "shared_ptr", false, true},
        {"case-insensitive literal", "shared_ptr", false, false},
        {"regex with a literal prefix", "template\\s*<\\s*class\\s+\\w+\\s*>", true, true},
        {"regex without a literal prefix", "\\w+::shared_ptr<", true, true},
        {"case-insensitive regex", "\\w+::shared_ptr<", true, false},
    };
    for (const auto& q : queries) {
        WorkspaceSearchRequest request;
        request.query = q.text;
        request.regex = q.regex;
        request.case_sensitive = q.case_sensitive;
        request.max_results = INT32_MAX;
        JsonValue result;
        const WorkspaceContext context = on_system({corpus});
        const double ours = median_seconds([&] { result = search_in_process(context, request); });

        // Long lines are cut in rg's output as in our previews, so that the
        // comparison is not one of printing megabyte lines.
        std::vector<std::string> rg_args = {"-j1",           "-n",  "--no-heading",         "--color", "never",
                                            "--max-columns", "240", "--max-columns-preview"};
        std::vector<std::string> grep_args = {"-rn"};
        if (!q.case_sensitive) {
            rg_args.push_back("-i");
            grep_args.push_back("-i");
        }
        rg_args.push_back(q.regex ? "-e" : "-F");
        if (!q.regex) rg_args.push_back("-e");
        grep_args.push_back(q.regex ? "-E" : "-F");
        for (auto* args : {&rg_args, &grep_args}) {
            args->push_back(q.text);
            args->push_back(corpus);
        }
        std::size_t rg_lines = 0, grep_lines = 0;
        const double rg_time = median_seconds([&] { rg_lines = run_direct(spawn_of(rg, rg_args)); });
        const double grep_time = median_seconds([&] { grep_lines = run_direct(spawn_of(grep, grep_args)); });
        std::printf("  %s: in-process %lld hits, rg %zu lines, grep %zu lines\n", q.name,
                    static_cast<long long>(result.get("count").as_int64(-1)), rg_lines, grep_lines);
        g_topic = std::string(q.name) + ", " + corpus_name(corpus);
        // Goals: no slower than grep, within twice single-threaded rg.
        report("in-process engine", ours, rg_time, "rg -j1", bench::at_most(2));
        report("in-process engine", ours, grep_time, "grep -rn", bench::at_most(1));
    }
}

}  // namespace

int main() {
    const WideString rg = platform::find_executable(u"rg");
    const WideString grep = platform::find_executable(u"grep");
    if (rg.empty() || grep.empty()) {
        std::printf("needs rg and grep on PATH\n");
        return 1;
    }
    std::printf(
        "Each line: our time, the reference's time, and the ratio ours / reference (below 1: ours is faster).\n"
        "Every time is the median of %d runs after one warm-up run.\n",
        kRuns);
    const std::string boost = "/usr/include/boost";
    const std::string long_lines = long_line_tree().string();
    compare_early_stop(boost, rg);
    for (const auto& corpus : {boost, long_lines}) {
        compare_ripgrep_engine(corpus, rg);
        compare_inprocess_engine(corpus, wide_to_utf8(rg), wide_to_utf8(grep));
    }
    return 0;
}
