// Windows: the shell's known folder, the full-path walk that creates each
// directory along the way, and a whole-file read that shares only with
// other readers (a writer holding the file makes it read as absent).
#include "tarvik/platform/app_data.h"

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <vector>

namespace tarvikapp::platform {

namespace {

const wchar_t* wide_ptr(const WideString& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

}  // namespace

WideString local_app_data_folder() {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    return WideString(reinterpret_cast<const char16_t*>(buffer));
}

bool create_directory_path(const WideString& path) {
    if (path.empty() || path.find(u'\0') != WideString::npos) return false;
    constexpr DWORD kUnits = 1040;
    std::vector<wchar_t> full(kUnits, L'\0');
    const DWORD n = ::GetFullPathNameW(wide_ptr(path), kUnits, full.data(), nullptr);
    if (n == 0 || n >= kUnits) return false;
    // Grow a prefix one character at a time; at every separator and at the
    // end, create the directory it names. The drive ("C:") is never asked
    // for, and existing directories fail harmlessly.
    std::wstring prefix;
    for (DWORD i = 0; i < n; ++i) {
        prefix += full[i];
        if ((full[i] == L'\\' || i + 1 == n) && prefix.size() > 2) (void)::CreateDirectoryW(prefix.c_str(), nullptr);
    }
    const DWORD attributes = ::GetFileAttributesW(full.data());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string read_file_capped(const WideString& path, std::uint64_t cap, CappedReadStatus* status) {
    CappedReadStatus ignored;
    CappedReadStatus& found = status ? *status : ignored;
    found = CappedReadStatus::Missing;
    if (path.empty()) return {};
    found = CappedReadStatus::Unreadable;
    if (path.find(u'\0') != WideString::npos) return {};
    const HANDLE h = ::CreateFileW(wide_ptr(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Anything else (a sharing violation while a writer holds it, access
        // denied, a directory) means something is there that we cannot read.
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) found = CappedReadStatus::Missing;
        return {};
    }
    std::string content;
    LARGE_INTEGER size{};
    if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileSizeEx(h, &size)) {
        if (size.QuadPart == 0) {
            found = CappedReadStatus::Empty;
        } else if (size.QuadPart > 0 && static_cast<std::uint64_t>(size.QuadPart) <= cap &&
                   size.QuadPart <= 0x7fffffff) {
            content.resize(static_cast<std::size_t>(size.QuadPart));
            DWORD got = 0;
            if (!::ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr)) got = 0;
            content.resize(got);
            if (got == static_cast<DWORD>(size.QuadPart)) found = CappedReadStatus::Read;
        }
    }
    ::CloseHandle(h);
    return content;
}

}  // namespace tarvikapp::platform
