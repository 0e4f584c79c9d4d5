/*
 * Reports the CPU time of the whole process, kernel plus user, or 0 if the query fails.
 */
#include "tarvik/platform/cpu_time.h"

#include <windows.h>

namespace tarvikapp::platform {

std::uint64_t process_cpu_ms() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& f) {
        return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    // For example, 150000 + 50000 ticks give 20 ms.
    return (ticks(kernel) + ticks(user)) / 10000;  // 100 ns units
}

}  // namespace tarvikapp::platform
