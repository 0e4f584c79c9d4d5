#include "tarvik/platform/env_limits.h"

#include <unistd.h>

namespace tarvikapp::platform {

// The kernel's MAX_ARG_STRLEN is 32 pages, the terminating NUL included.
std::size_t env_entry_limit() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return static_cast<std::size_t>(page > 0 ? page : 4096) * 32 - 1;
}

bool env_entry_fits(std::string_view name, std::string_view value) {
    return name.size() + 1 + value.size() <= env_entry_limit();
}

}  // namespace tarvikapp::platform
