// Writes a whole buffer through a call that may move fewer bytes or be
// interrupted: the loop every POSIX stream writer here shares.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

namespace tarvikapp::platform {

// `write_once(data, size)` behaves like write(2). False on the first error.
template <class WriteOnce>
bool write_fully(const char* data, std::size_t size, WriteOnce write_once) {
    while (size > 0) {
        const ssize_t n = write_once(data, size);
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
