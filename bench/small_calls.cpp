// What one small call costs: agents make many small searches, finds and
// reads. Each tool runs 200 times in this process over a folder holding a
// single small file, against 200 starts of `rg` searching the same folder
// (the cost of a search that starts a process). Each figure is the median
// of several rounds; the ratio is ours over the process starts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "broker/server/dispatcher.h"
#include "broker/server/environment_context.h"
#include "broker/workspace/find_files.h"
#include "broker/workspace/inprocess_search.h"
#include "broker/workspace/read_file.h"
#include "core/json_value.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/process.h"

using namespace tarvikapp;

namespace {

constexpr int kCalls = 200;
constexpr int kRounds = 7;

double median_seconds(const std::function<void()>& run) {
    std::vector<double> times;
    run();
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Goal: a call answered in process costs less than a tenth of starting a
// search process, so that many small calls stay cheap.
void report(const char* what, double seconds, double reference) {
    std::printf("  %-36s %8.2f ms (%6.1f us a call)   %d rg starts %8.2f ms   ratio %5.3f\n", what, seconds * 1e3,
                seconds * 1e6 / kCalls, kCalls, reference * 1e3, seconds / reference);
    bench::report_goal(std::string(what) + ", vs rg starts", seconds * 1e6 / kCalls, reference * 1e6 / kCalls,
                       bench::at_most(0.1), "us/call");
}

}  // namespace

int main() {
    const WideString rg = platform::find_executable(u"rg");
    if (rg.empty()) {
        std::printf("needs rg on PATH\n");
        return 1;
    }
    const auto folder = std::filesystem::temp_directory_path() / "tarvik-bench-small-calls";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "main.cpp") << "#include <cstdio>\nint main() {\n    std::puts(\"hello\");\n}\n";
    WorkspaceContext context;
    context.scope = {folder.string()};
    context.host = &platform::system_host();

    platform::SpawnOptions spawn;
    spawn.program = std::filesystem::path(rg);
    spawn.args = {"--json", "-i", "-F", "--", "hello", folder.string()};
    spawn.in = platform::ChildStream::Null;
    spawn.err = platform::ChildStream::Null;
    const double rg_starts = median_seconds([&] {
        for (int i = 0; i < kCalls; ++i) {
            platform::ChildProcess child;
            if (!child.start(spawn)) return;
            char buf[4096];
            while (child.read_output(buf, sizeof buf) > 0) {
            }
            child.wait(UINT32_MAX);
        }
    });

    WorkspaceSearchRequest request;
    request.query = "hello";
    std::size_t bytes = 0;
    std::printf("%d calls over a folder holding one small file\n", kCalls);
    const double search = median_seconds([&] {
        for (int i = 0; i < kCalls; ++i)
            bytes += dump(search_in_process(context, request)).size();
    });
    report("workspace_search (in process)", search, rg_starts);
    const double find = median_seconds([&] {
        for (int i = 0; i < kCalls; ++i)
            bytes += dump(find_workspace_files(context, "main", 100)).size();
    });
    report("workspace_find_files", find, rg_starts);
    const double read = median_seconds([&] {
        for (int i = 0; i < kCalls; ++i)
            bytes += dump(read_workspace_file(context, "main.cpp", 1, 0, 262144)).size();
    });
    report("workspace_read_file", read, rg_starts);

    // The whole tools/call as the program serves it: the line read, the
    // context built from the environment, the tool, the reply written.
    platform::env_set("TARVIK_WORKSPACE_ROOTS", dump(JsonValue(folder.string())).insert(0, "[").append("]"));
    platform::env_unset("TARVIK_WORKSPACE_SCOPE_FILE");
    const EnvironmentContextSource source(
        platform::system_host(), [](const BrokerRequest&, CallControl&) { return BrokerReply::unreachable(); });
    const std::pair<const char*, const char*> calls[] = {
        {"tools/call workspace_find_files", R"({"name":"workspace_find_files","arguments":{"query":"main"}})"},
        {"tools/call workspace_read_file", R"({"name":"workspace_read_file","arguments":{"path":"main.cpp"}})"},
    };
    for (const auto& [what, params] : calls) {
        const std::string line =
            std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)") + params + "}";
        const double whole = median_seconds([&] {
            for (int i = 0; i < kCalls; ++i)
                bytes += handle_mcp_line(line, source).value_or("").size();
        });
        report(what, whole, rg_starts);
    }
    std::printf("  (%zu bytes of answers)\n", bytes);
    return 0;
}
