/*
 * Reports the peak resident memory of this process in bytes, or 0 when getrusage fails or gives a
 * negative figure.
 */
#include "tarvik/platform/memory_use.h"

#include <sys/resource.h>

namespace tarvikapp::platform {

std::uint64_t peak_resident_bytes() {
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) return 0;
    // Linux counts in KiB.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace tarvikapp::platform
