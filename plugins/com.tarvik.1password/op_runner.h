// Runs the 1Password command-line program `op` once per operation.
//
// `op` is looked up beside this program first, then on the executable
// search path, never in the current directory. Its standard input is the
// null device; its standard output is collected (and wiped by the caller);
// its standard error is read only to notice "[ERROR]" and is wiped, never
// passed on. A child that outlives its time limit (it may be waiting for
// approval in the desktop application) is ended and counts as a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvikapp::sidecar {

inline constexpr std::uint32_t kOpTimeoutMs = 120000;
// More output than this is no answer we could use (a secret may be at
// most 1 MiB, listings are metadata): the child is ended and the call fails.
inline constexpr std::size_t kOpMaxOutputBytes = 16u * 1024u * 1024u;

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct OpRunner {
    std::uint32_t timeout_ms = kOpTimeoutMs;

    // Runs `op` with `args` (each one command-line argument) and `env` on
    // top of ours. True with the whole standard output in `out` when the
    // program ran, exited with 0 and printed no "[ERROR]"; false otherwise
    // (`out` then empty). `env` values are wiped once the child has started
    // (or failed to).
    bool run(const std::vector<std::string>& args, EnvChanges& env, std::string& out) const;
};

// Appends bytes to a buffer that holds secrets: when it must grow, the old
// storage is wiped before it is released.
void appendWiping(std::string& buffer, const char* data, std::size_t size);

}  // namespace tarvikapp::sidecar
