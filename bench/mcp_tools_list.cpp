// Requests per second for tools/list through the real tarvik-broker process
// built beside this program: pipes, line framing, dispatch and the reply
// line, as an agent sees it. Two ways of talking to it:
//   round trip: one request, wait for its reply, then the next (an agent's pace);
//   pipelined: a writer thread sends every request while we read the replies.
// The reference is the same request answered in this process by
// handle_mcp_line, so the ratio is the price of the process boundary.
//   bench_mcp_tools_list [REQUESTS]     (default 20000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_report.h"
#include "broker/server/dispatcher.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/self.h"
#include "tests/support/fixed_context.h"

using namespace tarvikapp;

namespace {

const std::string kRequest = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool start_broker(platform::ChildProcess& child) {
    platform::SpawnOptions s;
    const auto self = platform::own_executable_path();
    s.program = self.parent_path() / ("tarvik-broker" + self.extension().string());
    for (const char* name : {"TARVIK_SSH_ASKPASS_MODE", "TARVIK_SSH_PASSPHRASE", "TARVIK_WORKSPACE_ONLY",
                             "TARVIK_WORKSPACE_SCOPE_FILE", "TARVIK_WORKSPACE_ROOTS"})
        s.env.emplace_back(name, std::nullopt);
    s.env.emplace_back("TARVIK_BROKER_TOKEN", "bench");
    if (child.start(s)) return true;
    std::fprintf(stderr, "cannot start %s\n", s.program.string().c_str());
    return false;
}

// Reads until `lines` line feeds have arrived; false on early end.
bool read_lines(platform::ChildProcess& child, long lines, std::size_t& reply_bytes) {
    static char buf[1 << 16];
    while (lines > 0) {
        const auto n = child.read_output(buf, sizeof buf);
        if (n <= 0) return false;
        reply_bytes += static_cast<std::size_t>(n);
        for (std::int64_t i = 0; i < n; ++i)
            if (buf[i] == '\n') --lines;
    }
    return true;
}

// Goals: one round trip well under a millisecond (an agent waits for every
// reply), and the pipe costing at most half the in-process rate when
// requests stream in.
void report(const char* mode, long requests, double secs, double reference_rate, bench::Goal goal = {}) {
    const double rate = requests / secs;
    std::printf("%-12s %8ld requests  %7.3f s  %10.0f req/s", mode, requests, secs, rate);
    if (reference_rate > 0) std::printf("  this/in-process %.2f", rate / reference_rate);
    std::printf("\n");
    if (reference_rate > 0)
        bench::report_goal(std::string("tools/list, ") + mode + ", vs in process", rate, reference_rate, goal, "req/s");
}

}  // namespace

int main(int argc, char** argv) {
    const long requests = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    if (requests <= 0) return 2;
    const std::string line = kRequest + "\n";

    // Reference: the dispatcher alone.
    const testing::FixedContextSource broker;
    std::size_t reply_size = 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < requests; ++i) {
        const auto reply = handle_mcp_line(kRequest, broker);
        if (!reply) return 1;
        reply_size = reply->size() + 1;
    }
    const double in_process_secs = seconds_since(start);
    const double in_process_rate = requests / in_process_secs;
    std::printf("tools/list reply: %zu bytes\n", reply_size);
    report("in-process", requests, in_process_secs, 0);

    {
        platform::ChildProcess child;
        if (!start_broker(child)) return 1;
        std::size_t bytes = 0;
        start = std::chrono::steady_clock::now();
        for (long i = 0; i < requests; ++i) {
            if (!child.write_input(line.data(), line.size()) || !read_lines(child, 1, bytes)) {
                std::fprintf(stderr, "round trip: broker stopped after %ld replies\n", i);
                return 1;
            }
        }
        report("round trip", requests, seconds_since(start), in_process_rate, bench::ours_at_least(1000));
        child.close_input();
        if (child.wait(30000) != 0) return 1;
    }
    {
        platform::ChildProcess child;
        if (!start_broker(child)) return 1;
        std::size_t bytes = 0;
        start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            std::string batch;
            for (int i = 0; i < 64; ++i)
                batch += line;
            for (long sent = 0; sent < requests; sent += 64) {
                const long n = requests - sent < 64 ? requests - sent : 64;
                if (!child.write_input(batch.data(), static_cast<std::size_t>(n) * line.size())) break;
            }
            child.close_input();
        });
        const bool ok = read_lines(child, requests, bytes);
        const double secs = seconds_since(start);
        writer.join();
        if (!ok || child.wait(30000) != 0) {
            std::fprintf(stderr, "pipelined: broker stopped early\n");
            return 1;
        }
        report("pipelined", requests, secs, in_process_rate, bench::at_least(0.5));
    }
    return 0;
}
