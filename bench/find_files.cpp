// workspace_find_files with the query * and no practical limit (the tool
// itself stops at 500, so the unbounded core is measured) over a generated
// tree of 100,000 files, against `rg --files` over the same tree in the
// same run. Both sides produce the full list: ours as the tool's JSON
// result text, ripgrep as text read back through a pipe. The first tree
// holds no hidden, ignored, excluded or sensitive names, so both list every
// file; the second is a repository whose ignore files leave some out. The
// counts are checked before any figure is printed.
//
// Wall-clock time: ripgrep works in a child process (with one thread per
// core by default; -j1 is shown as well).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_report.h"
#include "broker/workspace/find_files.h"
#include "core/utf.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/process.h"

using namespace tarvikapp;

namespace {

constexpr int kTop = 10, kMiddle = 10, kLeaf = 10, kFilesPerLeaf = 100;  // 100,000 files
constexpr std::int64_t kFiles = std::int64_t{kTop} * kMiddle * kLeaf * kFilesPerLeaf;

std::filesystem::path g_tree;
std::filesystem::path g_rg;

std::string numbered(const char* prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// 10 x 10 x 10 folders with 100 small source-like files each.
void build_tree() {
    g_tree = std::filesystem::temp_directory_path() / "tarvik_bench_find_tree";
    const auto marker = g_tree / "complete";
    if (std::filesystem::exists(marker)) return;
    std::filesystem::remove_all(g_tree);
    for (int a = 0; a < kTop; ++a) {
        for (int b = 0; b < kMiddle; ++b) {
            for (int c = 0; c < kLeaf; ++c) {
                const auto dir = g_tree / "src" / numbered("module", a) / numbered("part", b) / numbered("unit", c);
                std::filesystem::create_directories(dir);
                for (int f = 0; f < kFilesPerLeaf; ++f)
                    std::ofstream(dir / (numbered("file", f) + ".cpp")) << "int x;\n";
            }
        }
    }
    std::ofstream(marker) << "";
}

// The same layout in a repository with 400 ignore files: a .gitignore in
// each of the 100 "part" folders (leaving out one unit folder and most
// file9* names, bringing one back) and an .ignore matching nothing in
// three units of each part. What remains: 9 units x 90 files x 100 parts.
constexpr std::int64_t kKeptWithIgnores = 81000;
std::filesystem::path g_ignored_tree;

void build_ignored_tree() {
    g_ignored_tree = std::filesystem::temp_directory_path() / "tarvik_bench_find_tree_ignores";
    const auto marker = g_ignored_tree / "complete";
    if (std::filesystem::exists(marker)) return;
    std::filesystem::remove_all(g_ignored_tree);
    std::filesystem::create_directories(g_ignored_tree / "src" / ".git");
    std::ofstream(g_ignored_tree / "src" / ".gitignore") << "*.o\nbuild-output/\n";
    for (int a = 0; a < kTop; ++a) {
        for (int b = 0; b < kMiddle; ++b) {
            const auto part = g_ignored_tree / "src" / numbered("module", a) / numbered("part", b);
            std::filesystem::create_directories(part);
            std::ofstream(part / ".gitignore") << "# generated\nunit9/\nfile9*.cpp\n!file99.cpp\n*.tmp\n";
            for (int c = 0; c < kLeaf; ++c) {
                const auto dir = part / numbered("unit", c);
                std::filesystem::create_directories(dir);
                if (c < 3) std::ofstream(dir / ".ignore") << "*.bak\n/scratch\n**/cache/**\n";
                for (int f = 0; f < kFilesPerLeaf; ++f)
                    std::ofstream(dir / (numbered("file", f) + ".cpp")) << "int x;\n";
            }
        }
    }
    std::ofstream(marker) << "";
}

std::int64_t count_lines(const std::string& s) {
    std::int64_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

// The tree root, where both sides start (the marker file is not counted).
std::string root_text(bool ignores = false) {
    return wide_to_utf8(((ignores ? g_ignored_tree : g_tree) / "src").u16string());
}

// `expected`: how many files the query finds (all, or none for a query
// that matches nothing, which leaves the walk and the matching alone).
void find_files(benchmark::State& state, const char* query, std::int64_t expected, bool ignores) {
    WorkspaceContext context;
    context.scope = {root_text(ignores)};
    context.host = &platform::system_host();
    std::int64_t found = 0;
    for (auto _ : state) {
        const std::string text = dump(find_files_result(context, query, static_cast<std::size_t>(-1)));
        benchmark::DoNotOptimize(text.data());
        found = std::stoll(text.substr(std::string_view(R"({"count":)").size(), 12));
    }
    if (found != expected) state.SkipWithError(("found " + std::to_string(found) + " files").c_str());
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void rg_files(benchmark::State& state, std::vector<std::string> extra, bool ignores) {
    std::int64_t found = 0;
    for (auto _ : state) {
        platform::ChildProcess child;
        platform::SpawnOptions options;
        options.program = g_rg;
        options.args = {"--files"};
        options.args.insert(options.args.end(), extra.begin(), extra.end());
        options.args.push_back(root_text(ignores));
        options.in = platform::ChildStream::Null;
        if (!child.start(options)) {
            state.SkipWithError("rg did not start");
            return;
        }
        std::string out;
        char buf[65536];
        for (std::int64_t n; (n = child.read_output(buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        child.wait(60000);
        found = count_lines(out);
    }
    const std::int64_t expected = ignores ? kKeptWithIgnores : kFiles;
    if (found != expected) state.SkipWithError(("rg listed " + std::to_string(found) + " files").c_str());
    state.SetItemsProcessed(state.iterations() * kFiles);
}

class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;  // files per second by benchmark name
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (!run.error_occurred && it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    g_rg = std::filesystem::path(platform::find_executable(u"rg"));
    if (g_rg.empty()) {
        std::fprintf(stderr, "rg (ripgrep) is not installed: nothing to compare against\n");
        return 1;
    }
    build_tree();
    build_ignored_tree();
    benchmark::RegisterBenchmark("find_files/star/tarvik", find_files, "*", kFiles, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_files/no_match/tarvik", find_files, "no-such-name", std::int64_t{0}, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_files/star/rg_files", rg_files, std::vector<std::string>{}, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_files/star/rg_files_j1", rg_files, std::vector<std::string>{"-j1"}, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_files/ignores/tarvik", find_files, "*", kKeptWithIgnores, true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_files/ignores_no_match/tarvik", find_files, "no-such-name", std::int64_t{0},
                                 true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_files/ignores/rg_files", rg_files, std::vector<std::string>{}, true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("find_files/ignores/rg_files_j1", rg_files, std::vector<std::string>{"-j1"}, true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto rate = [&](const char* name) {
        const auto it = reporter.rates.find(name);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    const double ours = rate("find_files/star/tarvik/real_time");
    std::printf("\n%lld files; files per second, and tarvik / reference (>1: tarvik faster)\n",
                static_cast<long long>(kFiles));
    std::printf("%-22s %12.0f\n", "tarvik find_files *", ours);
    std::printf("%-22s %12.0f  (walk and matching only: nothing found)\n", "tarvik no match",
                rate("find_files/no_match/tarvik/real_time"));
    // Goals: the walk keeps up with rg --files on one thread, and reaches
    // at least half the rate of rg --files on every thread.
    const struct {
        const char* run;
        const char* name;
        bench::Goal goal;
    } refs[] = {{"find_files/star/rg_files/real_time", "rg --files", bench::at_least(0.5)},
                {"find_files/star/rg_files_j1/real_time", "rg --files -j1", bench::at_least(1)}};
    for (const auto& ref : refs) {
        const double r = rate(ref.run);
        if (r > 0) std::printf("%-22s %12.0f  ratio %.2f\n", ref.name, r, ours / r);
        bench::report_goal(std::string("find_files *, vs ") + ref.name, ours, r, ref.goal, "files/s");
    }
    // With 400 ignore files (rates count the files walked, listed or not):
    // no slower than rg --files on the same tree, and what the ignore files
    // cost the walk.
    const double with_ignores = rate("find_files/ignores/tarvik/real_time");
    std::printf("%-22s %12.0f  (400 ignore files)\n", "tarvik with ignores", with_ignores);
    for (const auto& ref : {std::pair{"find_files/ignores/rg_files/real_time", "rg --files"},
                            std::pair{"find_files/ignores/rg_files_j1/real_time", "rg --files -j1"}}) {
        const double r = rate(ref.first);
        if (r > 0) std::printf("%-22s %12.0f  ratio %.2f\n", ref.second, r, with_ignores / r);
        bench::report_goal(std::string("find_files * with 400 ignore files, vs ") + ref.second, with_ignores, r,
                           bench::at_least(1), "files/s");
    }
    bench::report_goal("find_files *, with 400 ignore files vs none", with_ignores, ours, bench::no_goal(), "files/s");
    // The walk alone (nothing found, so no result is built): what the
    // ignore files cost it.
    const double walk = rate("find_files/no_match/tarvik/real_time");
    const double walk_with_ignores = rate("find_files/ignores_no_match/tarvik/real_time");
    std::printf("%-22s %12.0f  (walk only, 400 ignore files)\n", "tarvik no match", walk_with_ignores);
    bench::report_goal("find_files walk, with 400 ignore files vs none", walk_with_ignores, walk, bench::no_goal(),
                       "files/s");
    // ripgrep's walk cannot be had without its listing: the walk alone
    // against rg --files is the closest like for like.
    bench::report_goal("find_files walk with 400 ignore files, vs rg --files", walk_with_ignores,
                       rate("find_files/ignores/rg_files/real_time"), bench::at_least(1), "files/s");
    return 0;
}
