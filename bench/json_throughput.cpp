// Throughput of parse_json and dump on the lines tarvik-broker really
// handles, against nlohmann::json on the same bytes in the same run.
//
// Lines: the tools/list reply the dispatcher builds now, a typical small
// tools/call request, and a tools/call reply carrying a large text (about
// 1 MiB of source code: quotes, backslashes, line feeds, tabs, UTF-8).
// Ratios are nlohmann time / our time: above 1 means we are faster.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker/server/dispatcher.h"
#include "core/json_value.h"

using namespace tarvikapp;

namespace {

std::string tools_list_reply() {
    const BrokerCallable broker = [](const QueryToolCall&) { return std::string(); };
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

struct Line {
    const char* name;
    std::string text;
};

std::vector<Line>& lines() {
    static std::vector<Line> all = {
        {"tools_list_reply", tools_list_reply()},
        {"call_request", small_call_request()},
        {"large_text_reply", large_text_reply()},
    };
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

}  // namespace

int main(int argc, char** argv) {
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

    std::printf("\n%-8s %-18s %10s  %s\n", "op", "line", "bytes", "nlohmann/tarvik CPU time (>1: tarvik faster)");
    for (const char* op : {"parse", "dump"}) {
        for (const Line& line : lines()) {
            const std::string base = std::string(op) + "/" + line.name + "/";
            const auto ours = reporter.times.find(base + "tarvik");
            const auto ref = reporter.times.find(base + "nlohmann");
            if (ours == reporter.times.end() || ref == reporter.times.end() || ours->second <= 0) continue;
            std::printf("%-8s %-18s %10zu  %.2f\n", op, line.name, line.text.size(), ref->second / ours->second);
        }
    }
    return 0;
}
