// Python installations under Software\Python\PythonCore: one subkey per
// installed version, whose InstallPath subkey names the interpreter in its
// ExecutablePath value.
#include "tarvik/platform/python_registry.h"

#include <windows.h>

#include <string>

namespace tarvikapp::platform {

namespace {

void collect(HKEY hive, std::vector<WideString>& found) {
    HKEY core = nullptr;
    // A hive without this key adds nothing and is not an error.
    if (::RegOpenKeyExW(hive, L"Software\\Python\\PythonCore", 0, KEY_READ, &core) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Reset on each pass, because the call replaces the buffer size with the length of the
        // name it returned.
        DWORD name_units = 256;
        if (::RegEnumKeyExW(core, index, name, &name_units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring install = std::wstring(name, name_units) + L"\\InstallPath";
        wchar_t value[260];  // 520 bytes
        DWORD bytes = sizeof value;
        // A version without this value, or with one too long for the buffer, is skipped and the
        // enumeration goes on.
        if (::RegGetValueW(core, install.c_str(), L"ExecutablePath", RRF_RT_REG_SZ, nullptr, value, &bytes) !=
            ERROR_SUCCESS)
            continue;
        // The byte count includes the terminator: a 9-character path gives 20 bytes, 10 units, and
        // 9 after trimming.
        std::size_t units = bytes / sizeof(wchar_t);
        while (units > 0 && value[units - 1] == L'\0')
            --units;
        if (units > 0) found.emplace_back(reinterpret_cast<const char16_t*>(value), units);
    }
    ::RegCloseKey(core);
}

}  // namespace

std::vector<WideString> registered_python_executables() {
    std::vector<WideString> found;
    // Per-user entries come before machine-wide ones; a path registered in both appears twice.
    collect(HKEY_CURRENT_USER, found);
    collect(HKEY_LOCAL_MACHINE, found);
    return found;
}

}  // namespace tarvikapp::platform
