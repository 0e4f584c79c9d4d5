// Throughput of parse_json and dump on the lines tarvik-broker really
// handles, against nlohmann::json on the same bytes in the same run.
//
// Lines: the tools/list reply the dispatcher builds now, a typical small
// tools/call request, a tools/call reply carrying a large text (about 1 MiB
// of source code: quotes, backslashes, line feeds, tabs, UTF-8), and lines
// as large as a request may be (16 MiB) of many small values: numbers,
// small objects, short strings, and one deeply nested object.
// Ratios are nlohmann time / our time: above 1 means we are faster.
//
// Peak memory: each line is parsed and dumped again in a fresh child
// process per library (this program, started with --peak), which reports
// how far parsing and dumping raised its peak resident size above what it
// had once the text was built (the peak is restarted there). Lines under
// 64 KiB are held 1000 times at once, so their figure is about the
// documents, not page granularity. Ratio nlohmann / ours: above 1 means we use
// less.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "broker/server/dispatcher.h"
#include "core/json_value.h"
#include "tests/support/fixed_context.h"

using namespace tarvikapp;

namespace {

std::string tools_list_reply() {
    const testing::FixedContextSource broker;
    auto reply = handle_mcp_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", broker);
    return reply ? *reply : std::string();
}

std::string small_call_request() {
    return R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"workspace_search",)"
           R"("arguments":{"query":"parse_json\\(","path":"broker/core","glob":["*.cpp","*.h"],)"
           R"("max_results":50,"context_lines":2,"case_sensitive":false}}})";
}

std::string large_text_reply() {
    std::string source;
    for (const char* name : {"/core/json_parse.cpp", "/core/json_dump.cpp", "/broker/server/catalog.cpp"}) {
        std::ifstream in(std::string(TARVIK_SOURCE_DIR) + name, std::ios::binary);
        source.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    source += "\tnaïve café → 日本語 ✓\r\n";
    std::string text;
    while (text.size() < (1u << 20))
        text += source;
    JsonValue reply = JsonValue::object();
    reply.set("id") = 42;
    reply.set("jsonrpc") = "2.0";
    JsonValue content = JsonValue::object();
    content.set("text") = text;
    content.set("type") = "text";
    reply.set("result").set("content").push(std::move(content));
    return dump(reply);
}

constexpr std::size_t kLineLimit = 16u << 20;

// Repeats what `item(i)` gives, comma-separated inside [ ], up to the line limit.
template <class Item>
std::string big_array(Item item) {
    std::string text;
    text.reserve(kLineLimit);
    text.push_back('[');
    std::string next;
    for (std::size_t i = 0;; ++i) {
        next.clear();
        if (i != 0) next.push_back(',');
        item(i, next);
        if (text.size() + next.size() + 1 > kLineLimit) break;
        text += next;
    }
    text.push_back(']');
    return text;
}

std::string numbers_line() {
    static const char* const kNumbers[] = {"0", "7", "42", "-3", "1.5", "1024", "65535", "-0", "1e5", "123456789"};
    return big_array([](std::size_t i, std::string& out) { out += kNumbers[i % 10]; });
}

std::string small_objects_line() {
    return big_array([](std::size_t i, std::string& out) {
        out += R"({"id":)" + std::to_string(i) + R"(,"ok":true,"name":"n)" + std::to_string(i % 1000) + R"("})";
    });
}

std::string short_strings_line() {
    return big_array([](std::size_t i, std::string& out) { out += "\"s" + std::to_string(i % 100000) + "\""; });
}

// One object nested 500 levels deep (below the nesting bound), a few
// members at every level.
std::string deep_object_line() {
    std::string text;
    constexpr int kDepth = 500;
    for (int d = 0; d < kDepth; ++d)
        text += R"({"level":)" + std::to_string(d) + R"(,"name":"level )" + std::to_string(d) + R"(","next":)";
    text += "null";
    for (int d = 0; d < kDepth; ++d)
        text += ",\"tags\":[\"a\",\"b\",1,2.5,false]}";
    return text;
}

struct LineSpec {
    const char* name;
    std::string (*make)();
};

const LineSpec kLineSpecs[] = {
    {"tools_list_reply", tools_list_reply},      {"call_request", small_call_request},
    {"large_text_reply", large_text_reply},      {"numbers_16MiB", numbers_line},
    {"small_objects_16MiB", small_objects_line}, {"short_strings_16MiB", short_strings_line},
    {"deep_object", deep_object_line},
};

struct Line {
    const char* name;
    std::string text;
};

std::vector<Line>& lines() {
    static std::vector<Line> all = [] {
        std::vector<Line> made;
        for (const LineSpec& spec : kLineSpecs)
            made.push_back({spec.name, spec.make()});
        return made;
    }();
    return all;
}

void parse_ours(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        std::string error;
        JsonValue v = parse_json(*text, &error);
        if (!error.empty()) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

void parse_nlohmann(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(*text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

void dump_ours(benchmark::State& state, const std::string* text) {
    const JsonValue v = parse_json(*text);
    for (auto _ : state) {
        std::string out = dump(v);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

void dump_nlohmann(benchmark::State& state, const std::string* text) {
    const nlohmann::json v = nlohmann::json::parse(*text);
    for (auto _ : state) {
        std::string out = v.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

// Console output as usual, plus the CPU time per iteration of every run,
// kept for the ratio table (CPU time, so a busy shared machine disturbs the
// ratios less than wall time would).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

// Starts a fresh peak at the current resident size (so building the text
// does not hide what parsing costs) and returns that size.
long restart_peak_kib() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS");
}

// Child side of the memory figure: parse and dump one line, print how far
// the peak rose (KiB).
// Lines below this size are held this many times at once, so that their
// figure shows the documents rather than page and allocator granularity.
constexpr std::size_t kSmallLine = 64u << 10;
constexpr int kSmallLineCopies = 1000;

template <class Value, class Parse, class Dump>
std::size_t parse_and_dump(const std::string& text, int copies, Parse parse, Dump dump_value) {
    std::vector<Value> held;
    held.reserve(static_cast<std::size_t>(copies));
    for (int i = 0; i < copies; ++i)
        held.push_back(parse(text));
    std::size_t written = 0;
    for (const Value& v : held)
        written += dump_value(v).size();
    return written;
}

int run_peak(const std::string& line_name, const std::string& library) {
    for (const LineSpec& spec : kLineSpecs) {
        if (line_name != spec.name) continue;
        const std::string text = spec.make();
        const int copies = text.size() < kSmallLine ? kSmallLineCopies : 1;
        const long before = restart_peak_kib();
        std::size_t written = 0;
        if (library == "tarvik") {
            written = parse_and_dump<JsonValue>(
                text, copies, [](const std::string& t) { return parse_json(t); },
                [](const JsonValue& v) { return dump(v); });
        } else {
            written = parse_and_dump<nlohmann::json>(
                text, copies, [](const std::string& t) { return nlohmann::json::parse(t); },
                [](const nlohmann::json& v) { return v.dump(); });
        }
        if (written == 0) return 1;
        std::printf("%ld\n", status_kib("VmHWM") - before);
        return 0;
    }
    return 1;
}

// Starts this program again for one line and library; -1 when that failed.
long child_peak(const char* self, const std::string& line_name, const char* library) {
    const std::string command = std::string("'") + self + "' --peak " + line_name + " " + library;
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return -1;
    long kib = -1;
    if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
    if (pclose(child) != 0) return -1;
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return run_peak(argv[2], argv[3]);
    for (const Line& line : lines()) {
        if (line.text.empty()) {
            std::fprintf(stderr, "no %s line to measure\n", line.name);
            return 1;
        }
        const std::string base = std::string("/") + line.name + "/";
        benchmark::RegisterBenchmark(("parse" + base + "tarvik").c_str(), parse_ours, &line.text);
        benchmark::RegisterBenchmark(("parse" + base + "nlohmann").c_str(), parse_nlohmann, &line.text);
        benchmark::RegisterBenchmark(("dump" + base + "tarvik").c_str(), dump_ours, &line.text);
        benchmark::RegisterBenchmark(("dump" + base + "nlohmann").c_str(), dump_nlohmann, &line.text);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-8s %-20s %10s  %s\n", "op", "line", "bytes", "tarvik/nlohmann CPU time (<1: tarvik faster)");
    for (const char* op : {"parse", "dump"}) {
        for (const Line& line : lines()) {
            const std::string base = std::string(op) + "/" + line.name + "/";
            const auto ours = reporter.times.find(base + "tarvik");
            const auto ref = reporter.times.find(base + "nlohmann");
            if (ours == reporter.times.end() || ref == reporter.times.end() || ref->second <= 0) continue;
            std::printf("%-8s %-20s %10zu  %.2f\n", op, line.name, line.text.size(), ours->second / ref->second);
            bench::report_goal(std::string(op) + " " + line.name + ", CPU time vs nlohmann", ours->second, ref->second,
                               bench::at_most(1), "ns");
        }
    }

    std::printf("\n%-20s %12s %12s  %s\n", "line", "tarvik KiB", "nlohmann KiB",
                "peak rise for parse + dump (small lines: 1000 held), tarvik/nlohmann (<1: tarvik smaller)");
    for (const Line& line : lines()) {
        const long ours = child_peak(argv[0], line.name, "tarvik");
        const long ref = child_peak(argv[0], line.name, "nlohmann");
        if (ours < 0 || ref < 0) {
            std::printf("%-20s measurement failed\n", line.name);
            continue;
        }
        if (ref > 0)
            std::printf("%-20s %12ld %12ld  %.2f\n", line.name, ours, ref, static_cast<double>(ours) / ref);
        else
            std::printf("%-20s %12ld %12ld  (below the page grain)\n", line.name, ours, ref);
        bench::report_goal(std::string("peak memory rise, ") + line.name + ", vs nlohmann", static_cast<double>(ours),
                           static_cast<double>(ref), bench::at_most(1), "KiB");
    }
    return 0;
}
