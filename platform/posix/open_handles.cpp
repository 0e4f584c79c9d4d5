/*
 * Inspects and adjusts this process's descriptors by number. list_open_handles returns a sorted
 * snapshot, or nullopt when neither folder opens; the other two take such a number and report
 * failure by -1 or false.
 */
#include "tarvik/platform/open_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>

namespace tarvikapp::platform {

std::optional<std::vector<std::uint64_t>> list_open_handles() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) dir = ::opendir("/dev/fd");
    if (dir == nullptr) return std::nullopt;
    const int own = ::dirfd(dir);
    std::vector<std::uint64_t> open;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const unsigned long fd = std::strtoul(e->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor of the listing itself,
        // which is closed before the return.
        if (end == e->d_name || *end != '\0' || static_cast<long>(fd) == own) continue;
        open.push_back(fd);
    }
    ::closedir(dir);
    std::sort(open.begin(), open.end());
    return open;
}

std::int64_t pipe_bytes_waiting(std::uint64_t number) {
    // Without this bound the cast to int could name another descriptor: 0x100000000 would become
    // 0.
    if (number > 0x7fffffff) return -1;
    const int fd = static_cast<int>(number);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

bool make_inheritable(std::uint64_t number) {
    if (number > 0x7fffffff) return false;
    const int fd = static_cast<int>(number);
    const int flags = ::fcntl(fd, F_GETFD);
    // The other descriptor flags are kept.
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

}  // namespace tarvikapp::platform
