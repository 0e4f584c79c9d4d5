#include "op_runner.h"

#include <algorithm>
#include <thread>

#include "core/secure_wipe.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/self.h"

namespace tarvikapp::sidecar {

namespace {

std::filesystem::path locate_op() {
    const WideString found = platform::find_executable(utf8_to_wide(std::string("op") + platform::executable_suffix()));
    if (found.empty()) return {};
    return std::filesystem::path(found);
}

void wipe_env(EnvChanges& env) {
    for (auto& change : env)
        if (change.second) secure_wipe(*change.second);
}

}  // namespace

void appendWiping(std::string& buffer, const char* data, std::size_t size) {
    if (buffer.size() + size > buffer.capacity()) {
        std::string bigger;
        bigger.reserve(std::max(buffer.capacity() * 2, buffer.size() + size));
        bigger.append(buffer);
        secure_wipe(buffer);
        buffer = std::move(bigger);
    }
    buffer.append(data, size);
}

bool OpRunner::run(const std::vector<std::string>& args, EnvChanges& env, std::string& out) const {
    secure_wipe(out);
    // A NUL cannot be passed through a command line or an environment
    // block faithfully (the rest would be cut off or read as more entries).
    bool has_nul = false;
    for (const auto& a : args)
        has_nul = has_nul || a.find('\0') != std::string::npos;
    for (const auto& e : env)
        has_nul = has_nul || (e.second && e.second->find('\0') != std::string::npos);
    const std::filesystem::path program = has_nul ? std::filesystem::path() : locate_op();
    if (program.empty()) {
        wipe_env(env);
        return false;
    }

    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.env = std::move(env);
    options.in = platform::ChildStream::Null;
    options.out = platform::ChildStream::Pipe;
    options.err = platform::ChildStream::Pipe;
    const bool started = child.start(options);
    wipe_env(options.env);
    env.clear();
    if (!started) return false;

    // Standard error is drained on its own thread so that a chatty child
    // never blocks on it; only whether "[ERROR]" appeared is kept.
    bool error_seen = false;
    std::thread err_reader([&child, &error_seen] {
        char chunk[4096];
        std::string tail;  // enough to see a marker cut between two reads
        for (;;) {
            const auto n = child.read_error(chunk, sizeof chunk);
            if (n <= 0) break;
            tail.append(chunk, static_cast<std::size_t>(n));
            if (tail.find("[ERROR]") != std::string::npos) error_seen = true;
            if (tail.size() > 6) {
                std::string keep = tail.substr(tail.size() - 6);
                secure_wipe(tail);
                tail = std::move(keep);
            }
        }
        secure_wipe(tail);
        secure_wipe(chunk, sizeof chunk);
    });

    const std::uint64_t deadline = platform::monotonic_ms() + timeout_ms;
    bool ok = true;
    char chunk[65536];
    for (;;) {
        const std::int64_t available = child.output_available();
        if (available < 0) break;  // output closed and drained
        if (available > 0) {
            const auto n = child.read_output(chunk, std::min<std::size_t>(sizeof chunk, available));
            if (n <= 0) break;
            appendWiping(out, chunk, static_cast<std::size_t>(n));
            if (out.size() > kOpMaxOutputBytes) {
                ok = false;
                break;
            }
            continue;
        }
        const std::uint64_t now = platform::monotonic_ms();
        if (now >= deadline) {
            ok = false;
            break;
        }
        child.wait_or_output(static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, 200)));
    }
    secure_wipe(chunk, sizeof chunk);
    std::optional<int> code;
    if (ok) {
        const std::uint64_t now = platform::monotonic_ms();
        code = child.wait(now >= deadline ? 0 : static_cast<std::uint32_t>(deadline - now));
    }
    if (!code) {
        child.kill();
        child.wait(UINT32_MAX);
    }
    err_reader.join();
    if (!ok || !code || *code != 0 || error_seen) {
        secure_wipe(out);
        return false;
    }
    return true;
}

}  // namespace tarvikapp::sidecar
