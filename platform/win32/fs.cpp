// Windows file system. The weakly canonical form is our own: the final path
// (GetFinalPathNameByHandleW) of the longest leading part that opens, the
// rest normalised lexically; libstdc++'s version neither resolves junctions
// the way the system does nor reports the on-disk form.
#include "tarvik/platform/fs.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>

namespace tarvikapp::platform {

namespace {

std::wstring to_w(std::u16string_view s) {
    return std::wstring(reinterpret_cast<const wchar_t*>(s.data()), s.size());
}
WideString from_w(std::wstring_view s) {
    return WideString(reinterpret_cast<const char16_t*>(s.data()), s.size());
}

bool is_sep(char16_t c) {
    return c == u'\\' || c == u'/';
}
bool is_letter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool has_drive(std::u16string_view p) {
    return p.size() >= 2 && is_letter(p[0]) && p[1] == u':';
}
char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Errors the status query counts as "does not exist".
bool is_not_found(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_PATHNAME:
        case ERROR_NOT_READY:
        case ERROR_DIRECTORY:
            return true;
        default:
            return false;
    }
}

// Length of the part of a full path that ".." cannot climb above:
// "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\".
std::size_t root_length(std::u16string_view p) {
    auto skip_name = [&](std::size_t i) {
        while (i < p.size() && p[i] != u'\\')
            ++i;
        return i < p.size() ? i + 1 : i;
    };
    if (p.starts_with(u"\\\\?\\") || p.starts_with(u"\\\\.\\")) {
        const std::u16string_view rest = p.substr(4);
        if (rest.size() >= 4 && (rest.substr(0, 4) == u"UNC\\" || rest.substr(0, 4) == u"unc\\"))
            return skip_name(skip_name(8));
        if (has_drive(rest)) return rest.size() > 2 && rest[2] == u'\\' ? 7 : 6;
        return skip_name(4);
    }
    if (p.starts_with(u"\\\\")) return skip_name(skip_name(2));
    if (has_drive(p)) return p.size() > 2 && p[2] == u'\\' ? 3 : 2;
    if (!p.empty() && p[0] == u'\\') return 1;
    return 0;
}

std::vector<std::u16string_view> split(std::u16string_view rest) {
    std::vector<std::u16string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && rest[j] != u'\\')
            ++j;
        if (j > i) parts.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// `base` (a full path) followed by `rest`, "." and ".." resolved lexically.
WideString append_lexically(std::u16string_view base, const std::vector<std::u16string_view>& rest) {
    const std::size_t root = root_length(base);
    WideString out(base.substr(0, root));
    if (!out.empty() && out.back() != u'\\') out += u'\\';
    std::vector<std::u16string_view> parts = split(base.substr(root));
    for (const auto& c : rest) {
        if (c == u".") continue;
        if (c == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += u'\\';
        out += parts[i];
    }
    return out;
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\s\x" -> "\\s\x"; other forms unchanged.
WideString strip_extended_prefix(WideString p) {
    if (p.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + p.substr(8);
    if (p.starts_with(u"\\\\?\\") && has_drive(std::u16string_view(p).substr(4))) return p.substr(4);
    return p;
}

std::optional<WideString> full_path_name(const WideString& path) {
    const std::wstring w = to_w(path);
    std::wstring buf(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = ::GetFullPathNameW(w.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return std::nullopt;
        if (n < buf.size()) return from_w(std::wstring_view(buf.data(), n));
        buf.assign(n + 1, L'\0');
    }
    return std::nullopt;
}

// The path as handed to the system: normalised, and with the extended-length
// prefix when it is too long for the classic limit.
std::wstring system_path(const WideString& path) {
    if (path.size() < MAX_PATH - 12 || path.starts_with(u"\\\\?\\") || path.starts_with(u"\\\\.\\")) return to_w(path);
    const auto full = full_path_name(path);
    if (!full) return to_w(path);
    if (has_drive(*full)) return L"\\\\?\\" + to_w(*full);
    if (full->starts_with(u"\\\\")) return L"\\\\?\\UNC\\" + to_w(std::u16string_view(*full).substr(2));
    return to_w(*full);
}

HANDLE open_for_status(const WideString& path, DWORD extra_flags = 0) {
    return ::CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr);
}

std::optional<WideString> final_path_of(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < buf.size()) return strip_extended_prefix(from_w(std::wstring_view(buf.data(), n)));
        buf.assign(n + 1, L'\0');
    }
    return std::nullopt;
}

// Whether a folder's final path is the path it was opened by: equal
// ignoring ASCII case, the separator spelling and a trailing separator.
// Callers that list what they walk pass paths built from final paths and
// listed names, so only a link or junction on the way makes them differ.
bool same_folder(std::u16string_view final_path, std::u16string_view asked) {
    auto trim = [](std::u16string_view p) {
        while (p.size() > 3 && is_sep(p.back()))
            p.remove_suffix(1);
        return p;
    };
    const WideString unprefixed = strip_extended_prefix(WideString(asked));
    const std::u16string_view a = trim(final_path);
    const std::u16string_view b = trim(unprefixed);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (is_sep(a[i]) && is_sep(b[i])) continue;
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

}  // namespace

const PathConventions& path_conventions() {
    static const PathConventions conventions{u'\\', u"\\/", true, true};
    return conventions;
}

std::string path_display_text(std::u16string_view path) {
    return wide_to_utf8(path);
}

WideString append_path(const WideString& base, const WideString& relative) {
    const std::u16string_view rel(relative);
    // Absolute: a UNC or device path, or a drive with a root directory.
    if (rel.size() >= 2 && is_sep(rel[0]) && is_sep(rel[1])) return relative;
    if (has_drive(rel) && rel.size() > 2 && is_sep(rel[2])) return relative;
    std::u16string_view base_root_name;
    if (has_drive(base)) {
        base_root_name = std::u16string_view(base).substr(0, 2);
    } else if (base.size() >= 2 && is_sep(base[0]) && is_sep(base[1])) {
        std::size_t i = 2;
        while (i < base.size() && !is_sep(base[i]))
            ++i;
        base_root_name = std::u16string_view(base).substr(0, i);
    }
    std::u16string_view tail = rel;
    if (has_drive(rel)) {
        // "D:x" against another drive (or no drive) replaces the base.
        if (!has_drive(base) || upper(rel[0]) != upper(base[0])) return relative;
        tail = rel.substr(2);
    }
    if (!tail.empty() && is_sep(tail[0])) return WideString(base_root_name) + WideString(tail);
    if (base.empty()) return WideString(tail);
    WideString out = base;
    const bool bare_drive = base.size() == 2 && has_drive(base);
    if (!is_sep(out.back()) && !bare_drive) out += u'\\';
    out += tail;
    return out;
}

std::optional<WideString> weakly_canonical(const WideString& path) {
    if (path.empty() || path.find(u'\0') != WideString::npos) return std::nullopt;
    const auto full = full_path_name(path);
    if (!full) return std::nullopt;
    const std::u16string_view f(*full);
    const std::size_t root = root_length(f);
    const std::vector<std::u16string_view> parts = split(f.substr(root));
    for (std::size_t existing = parts.size() + 1; existing-- > 0;) {
        WideString prefix(f.substr(0, root));
        for (std::size_t i = 0; i < existing; ++i) {
            if (!prefix.empty() && prefix.back() != u'\\') prefix += u'\\';
            prefix += parts[i];
        }
        const HANDLE h = open_for_status(prefix);
        if (h == INVALID_HANDLE_VALUE) {
            if (!is_not_found(::GetLastError())) return std::nullopt;
            continue;
        }
        const auto final_path = final_path_of(h);
        ::CloseHandle(h);
        if (!final_path) return std::nullopt;
        return append_lexically(*final_path, {parts.begin() + static_cast<std::ptrdiff_t>(existing), parts.end()});
    }
    // Nothing exists, not even the drive or share: lexical only.
    return append_lexically(strip_extended_prefix(WideString(f.substr(0, root))), parts);
}

FileType file_type(const WideString& path) {
    if (path.empty()) return FileType::NotFound;
    const HANDLE h = open_for_status(path);
    if (h == INVALID_HANDLE_VALUE) return is_not_found(::GetLastError()) ? FileType::NotFound : FileType::Error;
    FileType type = FileType::Other;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info)) {
        type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory : FileType::Regular;
    }
    ::CloseHandle(h);
    return type;
}

bool is_link(const WideString& path) {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    DWORD tag = 0;
    const HANDLE h = open_for_status(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h != INVALID_HANDLE_VALUE) {
        FILE_ATTRIBUTE_TAG_INFO info{};
        if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) tag = info.ReparseTag;
        ::CloseHandle(h);
    }
    return reparse_point_is_link(attributes, tag);
}

// The folder is opened first, without following a reparse point, and the
// listing is read from that handle: a folder swapped for a junction or a
// directory link after its parent was listed is refused like POSIX refuses
// a link there, instead of being listed through (which FindFirstFile on
// "folder\*" would do).
ListStatus list_directory(const WideString& directory, std::vector<DirectoryEntry>& entries) {
    const HANDLE h = ::CreateFileW(system_path(directory).c_str(), FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_ACCESS_DENIED ? ListStatus::AccessDenied : ListStatus::Failed;
    }
    FILE_ATTRIBUTE_TAG_INFO self{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &self, sizeof self)) {
        ::CloseHandle(h);
        return ListStatus::Failed;
    }
    // Wine opens the target of a Unix link even when told not to, and
    // shows no reparse point on the handle: there the folder's final path
    // tells, since it is no longer the path that was asked for.
    const auto opened = final_path_of(h);
    if ((self.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(self.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !opened || !same_folder(*opened, directory)) {
        ::CloseHandle(h);
        return ListStatus::AccessDenied;
    }
    // Entries are 8-byte aligned records inside the buffer.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    ListStatus status = ListStatus::Ok;
    for (bool first = true;; first = false) {
        if (!::GetFileInformationByHandleEx(h, FileFullDirectoryInfo, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)))) {
            const DWORD err = ::GetLastError();
            // The end, or nothing at all (an empty drive root).
            if (err != ERROR_NO_MORE_FILES && !(first && err == ERROR_FILE_NOT_FOUND)) status = ListStatus::Failed;
            break;
        }
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            const std::u16string_view name(reinterpret_cast<const char16_t*>(info->FileName),
                                           info->FileNameLength / sizeof(char16_t));
            if (name != u"." && name != u"..") {
                // For a reparse point the EA size holds its tag (0 under Wine).
                EntryKind kind = EntryKind::Regular;
                if (reparse_point_is_link(info->FileAttributes, info->EaSize)) {
                    kind = EntryKind::Link;
                } else if (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    kind = EntryKind::Directory;
                }
                entries.push_back(DirectoryEntry{WideString(name), kind});
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
    ::CloseHandle(h);
    return status;
}

SharedReadFile::~SharedReadFile() {
    close();
}

SharedReadFile::OpenStatus SharedReadFile::open(const WideString& path, Links links) {
    close();
    if (path.empty() || path.find(u'\0') != WideString::npos) return OpenStatus::Failed;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
    if (links == Links::Refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE h =
        ::CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return OpenStatus::Failed;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | (links == Links::Refuse ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & refused)) {
        ::CloseHandle(h);
        return OpenStatus::NotRegular;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return OpenStatus::Ok;
}

std::int64_t SharedReadFile::read(char* buffer, std::size_t size) {
    if (handle_ == -1) return -1;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) return -1;
    return got;
}

std::int64_t SharedReadFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    if (handle_ == -1) return -1;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, &at)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

std::optional<std::uint64_t> SharedReadFile::size() const {
    LARGE_INTEGER n{};
    if (handle_ == -1 || !::GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &n) || n.QuadPart < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n.QuadPart);
}

std::optional<WideString> SharedReadFile::final_path() const {
    if (handle_ == -1) return std::nullopt;
    return final_path_of(reinterpret_cast<HANDLE>(handle_));
}

void SharedReadFile::close() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

bool create_symbolic_link(const WideString& target, const WideString& link, bool directory) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // Wine reports success without creating anything: check the result.
    return ::CreateSymbolicLinkW(to_w(link).c_str(), to_w(target).c_str(), flags) &&
           ::GetFileAttributesW(to_w(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool create_junction(const WideString& target, const WideString& link) {
    const auto full_target = full_path_name(target);
    if (!full_target || !::CreateDirectoryW(to_w(link).c_str(), nullptr)) return false;
    const WideString substitute = u"\\??\\" + *full_target;
    const WideString& print = *full_target;
    // REPARSE_DATA_BUFFER for a mount point: tag, data length, reserved,
    // then four offsets/lengths and both names, each with a terminator.
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(char16_t);
    std::string buf(8 + 8 + names, '\0');
    auto put16 = [&](std::size_t at, std::size_t v) {
        const WORD w = static_cast<WORD>(v);
        std::memcpy(buf.data() + at, &w, sizeof w);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, sizeof tag);
    put16(4, buf.size() - 8);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(char16_t));
    put16(12, (substitute.size() + 1) * sizeof(char16_t));
    put16(14, print.size() * sizeof(char16_t));
    std::memcpy(buf.data() + 16, substitute.data(), substitute.size() * sizeof(char16_t));
    std::memcpy(buf.data() + 16 + (substitute.size() + 1) * sizeof(char16_t), print.data(),
                print.size() * sizeof(char16_t));
    const HANDLE h = ::CreateFileW(to_w(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool ok = false;
    if (h != INVALID_HANDLE_VALUE) {
        DWORD returned = 0;
        ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                               &returned, nullptr) != 0;
        ::CloseHandle(h);
    }
    if (!ok) ::RemoveDirectoryW(to_w(link).c_str());
    return ok;
}

}  // namespace tarvikapp::platform
