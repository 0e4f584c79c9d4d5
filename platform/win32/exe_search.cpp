// Executable search on Windows: the order SearchPathW uses, without the
// current directory. SearchPathW itself cannot be told to leave the
// current directory out for one call (only process-wide), so the list is
// walked here explicitly.
#include "tarvik/platform/exe_search.h"

#include <windows.h>

#include <string>
#include <vector>

#include "tarvik/platform/self.h"
#include "wide.h"

namespace tarvikapp::platform {

namespace {

// The query returns the length without the terminator, or the size it needs when the buffer is too
// small, so a result above MAX_PATH means nothing usable was written. Failure gives an empty
// string, which the folder list later drops.
std::wstring system_folder(UINT (*query)(LPWSTR, UINT)) {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = query(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return std::wstring(buf, n);
}

// The Windows calls use their own calling convention on 32-bit x86; this wrapper and the next have
// the plain signature system_folder takes.
UINT system_directory(LPWSTR buf, UINT size) {
    return ::GetSystemDirectoryW(buf, size);
}
UINT windows_directory(LPWSTR buf, UINT size) {
    return ::GetWindowsDirectoryW(buf, size);
}

// "C:\..." or "C:/..." or a UNC path. "\dir" (rooted on the current drive)
// and "dir" depend on the current directory and are not taken.
bool is_absolute(const std::wstring& dir) {
    const auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (dir.size() >= 3 && ((dir[0] >= L'A' && dir[0] <= L'Z') || (dir[0] >= L'a' && dir[0] <= L'z')) &&
        dir[1] == L':' && sep(dir[2]))
        return true;
    // The third character must not be a separator, so "\\srv\x" passes and "\\\x" does not.
    return dir.size() >= 3 && sep(dir[0]) && sep(dir[1]) && !sep(dir[2]);
}

std::wstring path_variable() {
    // The sizing call counts the terminator, the second does not: "C:\a" gives 5, then 4. A second
    // result of 5 or more means the variable grew in between, and it is treated as unset.
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", value.data(), size);
    if (n == 0 || n >= size) return {};
    value.resize(n);
    return value;
}

}  // namespace

std::vector<WideString> executable_search_folders() {
    std::vector<std::wstring> dirs;
    dirs.push_back(own_executable_path().parent_path().wstring());
    dirs.push_back(system_folder(system_directory));
    const std::wstring windows = system_folder(windows_directory);
    // Without the check, a failed lookup would add "\System", which depends on the current drive.
    if (!windows.empty()) dirs.push_back(windows + L"\\System");
    dirs.push_back(windows);
    const std::wstring path = path_variable();
    std::size_t start = 0;
    // For "C:\a;D:\b" (9 characters) the entries end at 4 and 9; start then becomes 10 and the
    // loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        // Quotes must go before the absolute check, which would refuse an entry starting with one.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (is_absolute(dir)) dirs.push_back(std::move(dir));
        start = end + 1;
    }
    std::vector<WideString> folders;
    for (const std::wstring& dir : dirs)
        if (!dir.empty()) folders.emplace_back(reinterpret_cast<const char16_t*>(dir.data()), dir.size());
    return folders;
}

WideString find_executable(std::u16string_view file_name) {
    const std::wstring name(reinterpret_cast<const wchar_t*>(file_name.data()), file_name.size());
    // A separator or colon could lead out of the folder being searched, as "..\x.exe" would.
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos) return {};
    for (const WideString& folder : executable_search_folders()) {
        const std::wstring dir(reinterpret_cast<const wchar_t*>(folder.data()), folder.size());
        // Safe on an empty-free list only: executable_search_folders drops empty entries.
        const wchar_t last = dir.back();
        const std::wstring candidate = (last == L'\\' || last == L'/') ? dir + name : dir + L"\\" + name;
        const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return WideString(reinterpret_cast<const char16_t*>(candidate.data()), candidate.size());
    }
    return {};
}

}  // namespace tarvikapp::platform

namespace tarvikapp::platform {

// The suffix is added unconditionally: "tool" becomes "tool.exe", and "tool.exe" becomes
// "tool.exe.exe".
WideString executable_file_name(std::u16string_view stem) {
    return WideString(stem) + u".exe";
}

}  // namespace tarvikapp::platform
