/*
 * Reads, writes and closes descriptors that are carried as 64-bit numbers. A number enters through
 * adopt, which create_pipe also uses for both of its ends, and later calls turn it back into a
 * descriptor through fd_of. Once closed, reads return -1 and writes return false.
 */
#include "tarvik/platform/handle_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>

#include "write_fully.h"

namespace tarvikapp::platform {

namespace {

// A number outside the descriptor range names nothing; -1 makes every call fail.
int fd_of(std::uint64_t number) {
    // Without the range check, 4294967296 would narrow to 0 and name standard input.
    return number <= static_cast<std::uint64_t>(INT_MAX) ? static_cast<int>(number) : -1;
}

}  // namespace

bool same_handle(std::uint64_t a, std::uint64_t b) {
    return a == b;
}

HandleFile HandleFile::adopt(std::uint64_t number) {
    HandleFile f;
    f.open_ = true;
    f.number_ = number;
    const int fd = fd_of(number);
    if (fd >= 0) {
        // The existing flags are read first so that setting close-on-exec keeps them; a failure
        // here is ignored and the object still counts as open.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags != -1) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return f;
}

std::int64_t HandleFile::read(char* buffer, std::size_t size) {
    const int fd = open_ ? fd_of(number_) : -1;
    if (fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool HandleFile::write_all(const char* data, std::size_t size) {
    const int fd = open_ ? fd_of(number_) : -1;
    if (fd < 0) return false;
    // A reader that has gone must fail the write, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    return write_fully(data, size, [fd](const char* p, std::size_t n) { return ::write(fd, p, n); });
}

void HandleFile::close() {
    if (!open_) return;
    // Cleared before closing, so a second call cannot close a descriptor number the system has
    // since reused.
    open_ = false;
    const int fd = fd_of(number_);
    if (fd >= 0) ::close(fd);
}

bool create_pipe(HandleFile& read_end, HandleFile& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = HandleFile::adopt(static_cast<std::uint64_t>(fds[0]));
    write_end = HandleFile::adopt(static_cast<std::uint64_t>(fds[1]));
    return true;
}

}  // namespace tarvikapp::platform
