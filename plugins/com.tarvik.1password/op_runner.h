// Runs the 1Password command-line program `op` once per operation.
//
// `op` is looked up beside this program first, then on the executable
// search path, never in the current directory. It starts contained, so
// that it and everything it starts end together when the call is over,
// and with none of the parent's `OP_*` variables: only what the caller sets
// on purpose (the service-account token) can steer it. Its standard input
// is the null device; its standard output is collected (and wiped by the
// caller); its standard error is read only to notice "[ERROR]" and is
// wiped, never passed on. Both are read against one deadline on one
// thread that sleeps in the system until something happens. A child that
// outlives its time limit (it may be waiting for approval in the desktop
// application) is ended and counts as a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvik/platform/process.h"

namespace tarvikapp::sidecar {

inline constexpr std::uint32_t kOpTimeoutMs = 120000;
// More output than this is no answer we could use (a secret may be at
// most 1 MiB, listings are metadata): the child is ended and the call fails.
inline constexpr std::size_t kOpMaxOutputBytes = 16u * 1024u * 1024u;

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

enum class OpOutcome {
    ok,        // ran, exited with 0, printed no "[ERROR]": `out` holds its output
    failed,    // anything else; `out` is empty
    tooLarge,  // more output than the caller's limit; `out` is empty
};

struct OpRunner {
    std::uint32_t timeout_ms = kOpTimeoutMs;

    // Runs `op` with `args` (each one command-line argument) and `env` on
    // top of ours (less our `OP_*` variables). `env` values are wiped once
    // the child has started (or failed to).
    OpOutcome run(const std::vector<std::string>& args, EnvChanges& env, std::string& out,
                  std::size_t max_output = kOpMaxOutputBytes) const;
};

// Collects `op`'s output until it has exited and what it wrote is read,
// or `deadline` (monotonic ms) passes. Once it has exited, only bytes
// already waiting are read: a helper it left behind holding a pipe open
// is no reason to wait. A failed read is a failed call, never the end of
// the output. `deadline` is on the clock `now` reads.
OpOutcome collectOpOutput(platform::Child& child, const std::function<std::uint64_t()>& now, std::uint64_t deadline,
                          std::size_t max_output, std::string& out);

// Appends bytes to a buffer that holds secrets: when it must grow, the old
// storage is wiped before it is released.
void appendWiping(std::string& buffer, const char* data, std::size_t size);

}  // namespace tarvikapp::sidecar
