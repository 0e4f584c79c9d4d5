// The numbers this process's own standard streams go by, in the form a
// HandleFile number takes (POSIX file descriptors 0 to 2, Windows the
// standard handles' values). A number handed to us as a private channel
// must never be one of them: what went there would land on a stream
// that is read or logged as plain text.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvikapp::platform {

// The standard input, output and error numbers that name a stream now
// (Windows leaves out a missing standard handle).
std::vector<std::uint64_t> standard_stream_numbers();

}  // namespace tarvikapp::platform
