#include "tarvik/platform/env_limits.h"

#include "core/secure_wipe.h"
#include "core/utf.h"

namespace tarvikapp::platform {

// The documented size limit of one user-defined environment variable.
std::size_t env_entry_limit() {
    return 32767;
}

bool env_entry_fits(std::string_view name, std::string_view value) {
    // Counted on the converted text (malformed bytes become one unit each
    // way they would at the start); the copy may hold a secret.
    WideString wide = utf8_to_wide(value);
    const std::size_t units = wide.size();
    secure_wipe(wide);
    return utf8_to_wide(name).size() + 1 + units <= env_entry_limit();
}

}  // namespace tarvikapp::platform
