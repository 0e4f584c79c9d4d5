// Whether another process is still running, and this process's own id.
// Used to tell a file left behind by an exited writer from one whose
// writer is still alive.
#pragma once

#include <cstdint>

namespace tarvikapp::platform {

// True while a process with this id exists. Windows: the process opens for
// synchronisation and a zero-time wait times out. POSIX: kill(pid, 0)
// succeeds, or fails only for lack of permission (the process exists but
// belongs to someone else). Id 0, and ids that POSIX would read as a
// process group or "every process", are never running.
bool process_running(std::uint32_t pid);

std::uint32_t current_process_id();

}  // namespace tarvikapp::platform
