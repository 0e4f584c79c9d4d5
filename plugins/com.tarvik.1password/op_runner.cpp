#include "op_runner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/secure_wipe.h"
#include "tarvik/platform/child_driver.h"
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

// Notices "[ERROR]" in standard error read in pieces, keeping only the
// last few bytes between pieces (a marker may be cut between two reads).
class ErrorMarker {
public:
    ~ErrorMarker() { secure_wipe(carry_, sizeof carry_); }
    void feed(const char* data, std::size_t size) {
        char joint[2 * kKeep];
        const std::size_t head = std::min(size, kKeep);
        std::memcpy(joint, carry_, carry_size_);
        std::memcpy(joint + carry_size_, data, head);
        if (std::string_view(joint, carry_size_ + head).find(kMarker) != std::string_view::npos ||
            std::string_view(data, size).find(kMarker) != std::string_view::npos)
            seen_ = true;
        secure_wipe(joint, sizeof joint);
        // The new carry: the last kKeep bytes of carry + data.
        if (size >= kKeep) {
            std::memcpy(carry_, data + size - kKeep, kKeep);
            carry_size_ = kKeep;
        } else {
            const std::size_t keep_old = std::min(carry_size_, kKeep - size);
            std::memmove(carry_, carry_ + carry_size_ - keep_old, keep_old);
            std::memcpy(carry_ + keep_old, data, size);
            carry_size_ = keep_old + size;
        }
    }
    bool seen() const { return seen_; }

private:
    static constexpr std::string_view kMarker = "[ERROR]";
    static constexpr std::size_t kKeep = kMarker.size() - 1;
    char carry_[kKeep] = {};
    std::size_t carry_size_ = 0;
    bool seen_ = false;
};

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

OpOutcome collectOpOutput(platform::Child& child, const std::function<std::uint64_t()>& now, std::uint64_t deadline,
                          std::size_t max_output, std::string& out) {
    secure_wipe(out);
    ErrorMarker marker;
    OpOutcome outcome = OpOutcome::ok;
    platform::DriveOptions options;
    options.now = now;
    options.deadline_ms = deadline;
    options.waiting_for = "waiting for op";
    options.secret = true;  // the read buffer held the answer
    platform::ChildDriver driver(child, std::move(options));
    // Standard error is only looked at for "[ERROR]"; the answer goes to
    // `out`, which may not grow past the caller's limit.
    const auto sink = [&](unsigned from, std::string_view bytes) {
        if (from == platform::kChildError) {
            marker.feed(bytes.data(), bytes.size());
            return true;
        }
        if (out.size() + bytes.size() > max_output) {
            outcome = OpOutcome::tooLarge;
            return false;
        }
        appendWiping(out, bytes.data(), bytes.size());
        return true;
    };
    // Everything `op` wrote is in the pipes once it has exited: what is
    // waiting then is read, whoever else still holds them open. A failed
    // read could hide "[ERROR]" or cut the answer, and the deadline means
    // no answer: neither may pass for success.
    const platform::DriveEnd end =
        driver.collect(platform::kChildOutput | platform::kChildError, platform::kUntilExit, sink);
    if (end != platform::DriveEnd::Done) outcome = OpOutcome::failed;
    if (outcome == OpOutcome::ok) {
        const std::optional<int> code = child.wait(0);
        if (!code || *code != 0 || marker.seen()) outcome = OpOutcome::failed;
    }
    if (outcome != OpOutcome::ok) secure_wipe(out);
    return outcome;
}

OpOutcome OpRunner::run(const std::vector<std::string>& args, EnvChanges& env, std::string& out,
                        std::size_t max_output) const {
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
        return OpOutcome::failed;
    }

    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.env = std::move(env);
    // Configuration, session and account variables of the parent's could
    // point `op` elsewhere; only what the caller sets on purpose stays.
    options.env_remove_prefixes = {"OP_"};
    options.in = platform::ChildStream::Null;
    options.out = platform::ChildStream::Pipe;
    options.err = platform::ChildStream::Pipe;
    options.contain = true;
    const bool started = child.start(options);
    wipe_env(options.env);
    env.clear();
    if (!started) return OpOutcome::failed;

    const OpOutcome outcome =
        collectOpOutput(child, platform::monotonic_ms, platform::monotonic_ms() + timeout_ms, max_output, out);
    // Whatever `op` left behind ends with the call, the answer kept or not.
    child.kill();
    child.wait(5000);
    return outcome;
}

}  // namespace tarvikapp::sidecar
