/*
 * Finds the running program's own file by reading the /proc/self/exe link; an empty path means the
 * link could not be read.
 */
#include "tarvik/platform/self.h"

#include <climits>
#include <unistd.h>

namespace tarvikapp::platform {

std::filesystem::path own_executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so the length must come from n.
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

const char* executable_suffix() { return ""; }

}  // namespace tarvikapp::platform
