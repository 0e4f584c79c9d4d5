#include "tarvik/platform/stdio.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarvikapp::platform {

void init_process() { std::signal(SIGPIPE, SIG_IGN); }

bool stdin_present() { return ::fcntl(0, F_GETFD) != -1; }
bool stdout_present() { return ::fcntl(1, F_GETFD) != -1; }

std::int64_t read_stdin(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(0, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool write_stdout(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(1, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tarvikapp::platform
