/*
 * CPU time used by all threads of this process together, in whole milliseconds, or 0 when the
 * clock cannot be read.
 */
#include "tarvik/platform/cpu_time.h"

#include <ctime>

namespace tarvikapp::platform {

std::uint64_t process_cpu_ms() {
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

}  // namespace tarvikapp::platform
