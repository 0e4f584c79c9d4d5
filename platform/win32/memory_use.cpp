#include "tarvik/platform/memory_use.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace tarvikapp::platform {

std::uint64_t peak_resident_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

}  // namespace tarvikapp::platform
