// Windows: a directory symbolic link or a junction is removed with
// RemoveDirectoryW, which deletes the reparse point itself and never
// touches its target; a file symbolic link with DeleteFileW. Only real
// folders are entered. Entries are classified from the listing's own
// attributes and reparse tag, so a link is recognised without opening it.
#include "tarvik/platform/remove_tree.h"

#include <windows.h>

#include <vector>

#include "tarvik/platform/fs.h"

namespace tarvikapp::platform {

namespace {

constexpr int kMaxDepth = 256;

std::wstring to_w(const WideString& s) {
    return std::wstring(reinterpret_cast<const wchar_t*>(s.data()), s.size());
}

void remove_file(const std::wstring& p) {
    if (::DeleteFileW(p.c_str())) return;
    // A read-only file refuses deletion until the attribute is cleared.
    if (::GetLastError() == ERROR_ACCESS_DENIED && ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL))
        ::DeleteFileW(p.c_str());
}

void remove_link(const std::wstring& p, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        ::RemoveDirectoryW(p.c_str());
    } else {
        remove_file(p);
    }
}

void remove_folder(const WideString& path, int depth);

void empty_folder(const WideString& path, int depth) {
    std::vector<DirectoryEntry> entries;
    list_directory(path, entries);
    for (const DirectoryEntry& e : entries) {
        const WideString child = append_path(path, e.name);
        const std::wstring w = to_w(child);
        switch (e.kind) {
            case EntryKind::Link:
                remove_link(w, ::GetFileAttributesW(w.c_str()));
                break;
            case EntryKind::Directory:
                if (depth < kMaxDepth) remove_folder(child, depth + 1);
                break;
            default:
                remove_file(w);
                break;
        }
    }
}

void remove_folder(const WideString& path, int depth) {
    const std::wstring w = to_w(path);
    if (::RemoveDirectoryW(w.c_str())) return;
    if (::GetLastError() != ERROR_DIR_NOT_EMPTY) return;
    // Checked again right before descending: a folder replaced by a link
    // since it was listed is removed as a link, not emptied.
    if (is_link(path)) {
        remove_link(w, ::GetFileAttributesW(w.c_str()));
        return;
    }
    empty_folder(path, depth);
    ::RemoveDirectoryW(w.c_str());
}

bool gone(const std::wstring& w) {
    return ::GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES &&
           (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND);
}

}  // namespace

bool remove_tree_no_follow(const WideString& path) {
    if (path.empty() || path.find(u'\0') != WideString::npos) return false;
    const std::wstring w = to_w(path);
    const DWORD attributes = ::GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return gone(w);
    if (is_link(path)) {
        remove_link(w, attributes);
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_folder(path, 0);
    } else {
        remove_file(w);
    }
    return gone(w);
}

}  // namespace tarvikapp::platform
