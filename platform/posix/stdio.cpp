/*
 * Reads and writes the standard streams by descriptor number, retrying calls that a signal
 * interrupts.
 */
#include "tarvik/platform/stdio.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "write_fully.h"

namespace tarvikapp::platform {

// Without this, writing to a pipe whose reader has gone would end the process; ignored, the write
// fails with EPIPE and write_fully returns false.
void init_process() { std::signal(SIGPIPE, SIG_IGN); }

bool stdin_present() { return ::fcntl(0, F_GETFD) != -1; }
bool stdout_present() { return ::fcntl(1, F_GETFD) != -1; }

// May return fewer bytes than asked; 0 means end of input, -1 an error.
std::int64_t read_stdin(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(0, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool write_stdout(const char* data, std::size_t size) {
    return write_fully(data, size, [](const char* p, std::size_t n) { return ::write(1, p, n); });
}

bool write_stderr(const char* data, std::size_t size) {
    return write_fully(data, size, [](const char* p, std::size_t n) { return ::write(2, p, n); });
}

}  // namespace tarvikapp::platform
