#include "tarvik/platform/process_liveness.h"

#include <windows.h>

namespace tarvikapp::platform {

bool process_running(std::uint32_t pid) {
    if (pid == 0) return false;
    // Synchronize access is all a wait needs, and it is granted for
    // processes of other users where broader access is not.
    const HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return false;
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

std::uint32_t current_process_id() {
    return ::GetCurrentProcessId();
}

}  // namespace tarvikapp::platform
