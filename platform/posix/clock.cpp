/*
 * Millisecond time and sleep on POSIX clocks; the count suits measuring intervals, as setting the
 * wall clock does not move it.
 */
#include "tarvik/platform/clock.h"

#include <cerrno>
#include <ctime>

namespace tarvikapp::platform {

std::uint64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void sleep_ms(std::uint32_t ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept time back into req, so a signal does not restart the full wait.
    while (::nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
}

}  // namespace tarvikapp::platform
