/*
 * Fills a buffer from the system's preferred random generator, in parts because its length
 * argument is 32 bits wide. On false the buffer may be partly filled.
 */
#include "tarvik/platform/random.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>

namespace tarvikapp::platform {

bool random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ULONG part = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += part;
        size -= part;
    }
    return true;
}

}  // namespace tarvikapp::platform
