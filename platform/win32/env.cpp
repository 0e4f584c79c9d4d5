/*
 * Reads, sets and removes this process's environment variables, converting between callers' narrow
 * strings and the wide Windows calls.
 */
#include "tarvik/platform/env.h"

#include <windows.h>

#include <vector>

#include "core/secure_wipe.h"
#include "wide.h"

namespace tarvikapp::platform {

std::string env_fixed(const char* name, std::size_t units) {
    const std::wstring wname = to_wide(name);
    std::vector<wchar_t> buffer(units, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(units));
    std::string value;
    // On success n excludes the terminator; if the buffer is too small it is the size needed. With
    // units 8, seven characters fit, but eight return 9 and yield an empty string.
    if (n != 0 && n < units) value = from_wide(std::wstring_view(buffer.data(), n));
    secure_wipe(buffer.data(), buffer.size() * sizeof(wchar_t));
    return value;
}

std::optional<std::string> env_value(const char* name) {
    const std::wstring wname = to_wide(name);
    // This size counts the terminator, so a variable defined as empty gives 1, not 0.
    const DWORD size = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;  // not defined
    std::vector<wchar_t> buffer(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buffer.data(), size);
    // The value grew between the two calls.
    if (n >= size) return std::string();
    return from_wide(std::wstring_view(buffer.data(), n));
}

void env_set(const char* name, const std::string& value) {
    ::SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str());
}

void env_unset(const char* name) {
    ::SetEnvironmentVariableW(to_wide(name).c_str(), nullptr);
}

}  // namespace tarvikapp::platform
