// A process's own open ends, asked from inside it: how a child tells which
// of its parent's ends reached it, and how a test plants an end that a
// careless start would pass on.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvikapp::platform {

// Every open end (HandleFile number) of this process, ascending, where the
// system can list them (POSIX: its descriptors); none where it cannot
// (Windows).
std::optional<std::vector<std::uint64_t>> list_open_handles();

// The bytes waiting in the pipe end `number`; -1 when it names no open
// pipe end in this process.
std::int64_t pipe_bytes_waiting(std::uint64_t number);

// Marks `number` to be inherited by every child started from now on, as
// an end our own parent left us without close-on-exec would be (POSIX:
// FD_CLOEXEC cleared; Windows: HANDLE_FLAG_INHERIT set). False on failure.
bool make_inheritable(std::uint64_t number);

}  // namespace tarvikapp::platform
