// What answering while a call runs costs and gains, measured on the real
// program over its pipes:
//   - a ping's round trip while a tools/call waits 10 s for the stand-in
//     Broker (goal: under 10 ms);
//   - 3000 small workspace calls (workspace_read_file of a one-line file),
//     sent all at once and sent one at a time, against the program that
//     answers one line at a time (goal: no slower than 1.05).
// The program measured is the tarvik-broker beside this benchmark; the
// reference is the one TARVIK_BENCH_REFERENCE_BROKER names (a build of the
// one-line-at-a-time loop). Without it the figures are shown unjudged.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "core/json_value.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/self.h"
#include "tests/bridge/standin.h"

using namespace tarvikapp;
using tarvikapp::bench::report_goal;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Program {
public:
    Program(const std::filesystem::path& program, const std::vector<std::pair<std::string, std::string>>& env) {
        platform::SpawnOptions s;
        s.program = program;
        for (const auto& [name, value] : env)
            s.env.emplace_back(name, value);
        started_ = child_.start(s);
    }
    ~Program() {
        child_.close_input();
        if (!child_.wait(20000)) child_.kill();
    }
    bool started() const { return started_; }
    // Writes while taking what the program answers meanwhile: a long input
    // would otherwise fill both pipes, each side waiting for the other.
    bool send(const std::string& text) {
        std::size_t done = 0;
        char buffer[65536];
        while (done < text.size()) {
            const std::int64_t n = child_.write_input_some(text.data() + done, text.size() - done);
            if (n < 0) return false;
            done += static_cast<std::size_t>(n);
            if (done == text.size()) break;
            const std::int64_t ready = child_.output_available();
            if (ready < 0) return false;
            if (ready > 0) {
                const std::int64_t got =
                    child_.read_output(buffer, std::min(sizeof buffer, static_cast<std::size_t>(ready)));
                if (got <= 0) return false;
                pending_.append(buffer, static_cast<std::size_t>(got));
            } else if (n == 0) {
                platform::sleep_ms(0);
            }
        }
        return true;
    }
    // Waits for `count` more lines; false when the output ended first.
    bool lines(std::size_t count) {
        char buffer[65536];
        while (count > 0) {
            const std::size_t nl = std::count(pending_.begin(), pending_.end(), '\n');
            if (nl >= count) {
                std::size_t cut = 0;
                for (std::size_t i = 0; i < count; ++i)
                    cut = pending_.find('\n', cut) + 1;
                pending_.erase(0, cut);
                return true;
            }
            const std::int64_t n = child_.read_output(buffer, sizeof buffer);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    platform::ChildProcess child_;
    bool started_ = false;
    std::string pending_;
};

std::string ping(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n";
}

// Median round trip of pings sent one at a time while a Broker call waits.
std::optional<double> ping_while_waiting(const std::filesystem::path& program, int pings) {
    testing::StandInBroker broker(R"({"by_op":{"query":{"delay_ms":10000,"reply":{"ok":true,"status":"ok"}}}})");
    if (!broker.ready()) return std::nullopt;
    Program p(program, {{"TARVIK_BROKER_TOKEN", broker.token()}});
    if (!p.started()) return std::nullopt;
    p.send(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tarvik_query","arguments":{"connection_alias":"db","sql":"select 1"}}})"
        "\n");
    platform::sleep_ms(500);
    std::vector<double> times;
    for (int i = 0; i < pings; ++i) {
        const auto start = Clock::now();
        if (!p.send(ping(100 + i)) || !p.lines(1)) return std::nullopt;
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Milliseconds for `calls` workspace calls, all in one write or each
// waiting for the answer to the one before.
std::optional<double> workspace_calls(const std::filesystem::path& program, const std::string& roots, int calls,
                                      bool at_once) {
    std::string all;
    std::vector<std::string> each;
    for (int i = 0; i < calls; ++i) {
        each.push_back(
            R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
            R"(,"method":"tools/call","params":{"name":"workspace_read_file","arguments":{"path":"main.cpp"}}})"
            "\n");
        all += each.back();
    }
    Program p(program, {{"TARVIK_BROKER_TOKEN", "bench"}, {"TARVIK_WORKSPACE_ROOTS", roots}});
    if (!p.started()) return std::nullopt;
    // The first answer is the program's start, which is not measured.
    if (!p.send(ping(0)) || !p.lines(1)) return std::nullopt;
    const auto start = Clock::now();
    if (at_once) {
        if (!p.send(all) || !p.lines(static_cast<std::size_t>(calls))) return std::nullopt;
    } else {
        for (const std::string& line : each)
            if (!p.send(line) || !p.lines(1)) return std::nullopt;
    }
    return ms_since(start);
}

// The best of `rounds`, ours and the reference's taken in turn, so that a
// change in the machine's load falls on both alike.
std::pair<std::optional<double>, std::optional<double>> best_of(const std::filesystem::path& ours,
                                                                const std::optional<std::filesystem::path>& reference,
                                                                const std::string& roots, int calls, bool at_once,
                                                                int rounds) {
    std::optional<double> mine, theirs;
    const auto keep = [](std::optional<double>& best, const std::optional<double>& v) {
        if (v && (!best || *v < *best)) best = v;
    };
    for (int r = 0; r < rounds; ++r) {
        keep(mine, workspace_calls(ours, roots, calls, at_once));
        if (reference) keep(theirs, workspace_calls(*reference, roots, calls, at_once));
    }
    return {mine, theirs};
}

double or_zero(const std::optional<double>& v) {
    return v.value_or(0);
}

}  // namespace

int main() {
    const std::filesystem::path self = platform::own_executable_path();
    const std::filesystem::path ours = self.parent_path() / ("tarvik-broker" + self.extension().string());
    const std::string reference_text = platform::env_value("TARVIK_BENCH_REFERENCE_BROKER").value_or("");
    const std::optional<std::filesystem::path> reference =
        reference_text.empty() ? std::nullopt : std::optional<std::filesystem::path>(reference_text);
    if (!reference) std::printf("TARVIK_BENCH_REFERENCE_BROKER is not set: no reference figures\n");

    const auto ping_ours = ping_while_waiting(ours, 20);
    // The one-line-at-a-time loop answers only after the call: one sample.
    const auto ping_reference = reference ? ping_while_waiting(*reference, 1) : std::nullopt;
    std::printf("ping round trip while a Broker call waits 10 s: %.3f ms (reference %.1f ms)\n", or_zero(ping_ours),
                or_zero(ping_reference));
    std::fflush(stdout);
    report_goal("ping while a 10 s Broker call waits, p50", or_zero(ping_ours), or_zero(ping_reference),
                bench::ours_at_most(10), "ms");

    const auto folder = std::filesystem::temp_directory_path() / "tarvik-bench-mcp-calls";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "main.cpp") << "int main() { return 0; }\n";
    const std::string roots = "[" + dump(JsonValue(folder.string())) + "]";
    constexpr int kCalls = 3000;
    constexpr int kRounds = 9;
    for (const bool at_once : {true, false}) {
        const auto [mine, theirs] = best_of(ours, reference, roots, kCalls, at_once, kRounds);
        const std::string figure = std::string("3000 workspace_read_file calls, ") +
                                   (at_once ? "sent at once" : "one at a time") + ", per call";
        std::printf("%s: %.2f us (reference %.2f us)\n", figure.c_str(), or_zero(mine) * 1000 / kCalls,
                    or_zero(theirs) * 1000 / kCalls);
        std::fflush(stdout);
        report_goal(figure, or_zero(mine) * 1000 / kCalls, or_zero(theirs) * 1000 / kCalls, bench::at_most(1.05), "us");
    }
    return 0;
}
