/*
 * Reads and changes environment variables; the length-limited read treats unset, empty and too
 * long alike, while the plain read tells unset from empty.
 */
#include "tarvik/platform/env.h"

#include <cstdlib>

#include "core/secure_wipe.h"
#include "core/utf.h"

namespace tarvikapp::platform {

std::string env_fixed(const char* name, std::size_t units) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return {};
    std::string value(v);
    // Measure in UTF-16 units so the limits match the Windows build.
    WideString wide = utf8_to_wide(value);
    // Strictly less, which leaves one unit for a terminator: with units = 4, three units pass and
    // four give an empty result.
    const bool fits = wide.size() < units;
    secure_wipe(wide);
    if (!fits) {
        secure_wipe(value);
        return {};
    }
    return value;
}

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void env_set(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}
void env_unset(const char* name) {
    ::unsetenv(name);
}

}  // namespace tarvikapp::platform
