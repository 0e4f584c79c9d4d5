#include "tarvik/platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace tarvikapp::platform {

bool random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // Requests above 256 bytes may come back short; keep asking.
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tarvikapp::platform
