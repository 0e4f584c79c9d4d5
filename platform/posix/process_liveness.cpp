#include "tarvik/platform/process_liveness.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tarvikapp::platform {

bool process_running(std::uint32_t pid) {
    // kill() reads 0 as our process group and negative values as other
    // groups or every process: none of them names one process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace tarvikapp::platform
