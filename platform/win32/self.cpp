/*
 * Finds the running executable's full path by growing a buffer until it fits.
 */
#include "tarvik/platform/self.h"

#include <windows.h>

#include <vector>

namespace tarvikapp::platform {

std::filesystem::path own_executable_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means truncation, so the buffer doubles: 260, 520, up
        // to 33280.
        if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

const char* executable_suffix() { return ".exe"; }

}  // namespace tarvikapp::platform
