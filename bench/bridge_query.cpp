// What tarvik-broker adds to a Broker round trip: a tarvik_query call made
// through the real process (MCP line in on standard input, reply line out)
// against the same stand-in Broker called directly by a minimal client
// (one exchange per call, as the tool makes it). Both sides connect, write
// one request line and read one reply line per call; the difference is the
// MCP framing, argument checks, request building and reply shaping, plus
// the extra pipe hop through the process's standard streams.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "broker/bridge/broker_client.h"
#include "broker/bridge/broker_request.h"
#include "broker/bridge/call_broker.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/self.h"
#include "tests/bridge/standin.h"

using namespace tarvikapp;

namespace {

constexpr int kCalls = 3000;

struct Percentiles {
    double p50_us = 0;
    double p99_us = 0;
};

Percentiles g_direct;
Percentiles g_through;
std::unique_ptr<testing::StandInBroker> g_broker;

testing::StandInBroker& broker() {
    if (!g_broker) {
        g_broker = std::make_unique<testing::StandInBroker>(
            R"({"record":false,"by_op":{"query":{"reply":{"ok":true,"status":"ok","columns":["price"],"rows":[["97012.5"]]}}}})");
    }
    return *g_broker;
}

Percentiles percentiles(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The two paths alternate call by call, so both see the same machine load.
void BM_QueryRoundTrip(benchmark::State& state) {
    testing::StandInBroker& b = broker();
    if (!b.ready()) return state.SkipWithError("stand-in Broker did not start");

    QueryRequest query;
    query.connection_alias = "prices-ro";
    query.sql = "select price from quotes order by at desc limit 1";
    query.label = "latest-price";
    const std::string request = dump(build_broker_request(b.token(), query));
    const WideString name = b.pipe_name();

    platform::ChildProcess child;
    platform::SpawnOptions spawn;
    const auto self = platform::own_executable_path();
    spawn.program = self.parent_path() / ("tarvik-broker" + self.extension().string());
    spawn.env = {{"TARVIK_BROKER_TOKEN", b.token()}, {"TARVIK_WORKSPACE_ONLY", std::nullopt}};
    if (!child.start(spawn)) return state.SkipWithError("tarvik-broker did not start");
    const std::string line =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tarvik_query","arguments":{"connection_alias":"prices-ro","sql":"select price from quotes order by at desc limit 1","operation_id":"latest-price"}}})"
        "\n";

    std::vector<double> direct_us, through_us;
    std::string out;
    char buf[8192];
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const BrokerReply reply = BrokerClient().exchange(name, request, kBrokerTimeLimitMs);
        direct_us.push_back(seconds_since(t0) * 1e6);
        if (reply.text.rfind(R"({"columns")", 0) != 0) return state.SkipWithError("unexpected reply");

        t0 = std::chrono::steady_clock::now();
        if (!child.write_input(line.data(), line.size())) return state.SkipWithError("write failed");
        out.clear();
        while (out.empty() || out.back() != '\n') {
            const std::int64_t n = child.read_output(buf, sizeof buf);
            if (n <= 0) return state.SkipWithError("tarvik-broker ended");
            out.append(buf, static_cast<std::size_t>(n));
        }
        const double s = seconds_since(t0);
        if (out.find("isError") != std::string::npos) return state.SkipWithError("tool reported an error");
        through_us.push_back(s * 1e6);
        state.SetIterationTime(s);
    }
    child.close_input();
    child.wait(10000);
    g_direct = percentiles(direct_us);
    g_through = percentiles(through_us);
    state.counters["direct_p50_us"] = g_direct.p50_us;
    state.counters["direct_p99_us"] = g_direct.p99_us;
    state.counters["p50_us"] = g_through.p50_us;
    state.counters["p99_us"] = g_through.p99_us;
}

// Manual time is the call through tarvik-broker.
BENCHMARK(BM_QueryRoundTrip)->UseManualTime()->Iterations(kCalls)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_direct.p50_us > 0 && g_through.p50_us > 0) {
        std::printf("tarvik_query round trip, %d calls each (reference: the stand-in called directly)\n", kCalls);
        std::printf("  p50: %.1f us through tarvik-broker vs %.1f us direct, ratio %.2f\n", g_through.p50_us,
                    g_direct.p50_us, g_through.p50_us / g_direct.p50_us);
        std::printf("  p99: %.1f us through tarvik-broker vs %.1f us direct, ratio %.2f\n", g_through.p99_us,
                    g_direct.p99_us, g_through.p99_us / g_direct.p99_us);
        // The hop through tarvik-broker (a process, a second pipe, the JSON
        // both ways) may cost up to twice the Broker exchange itself.
        bench::report_goal("tarvik_query p50, through vs direct", g_through.p50_us, g_direct.p50_us, bench::at_most(3),
                           "us");
        bench::report_goal("tarvik_query p99, through vs direct", g_through.p99_us, g_direct.p99_us, bench::no_goal(),
                           "us");
    }
    g_broker.reset();
    return 0;
}
