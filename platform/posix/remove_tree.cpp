// Descends with openat(O_NOFOLLOW | O_DIRECTORY) and removes with unlinkat,
// so every step is relative to a folder we already hold open: a folder
// swapped for a link between listing and descent is not entered, and the
// link is unlinked as a link.
#include "tarvik/platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tarvikapp::platform {

namespace {

// Deeper trees than this are left in place rather than risk the stack.
constexpr int kMaxDepth = 256;

void empty_folder(int dir_fd, int depth) {
    const int list_fd = ::dup(dir_fd);
    if (list_fd < 0) return;
    DIR* d = ::fdopendir(list_fd);
    if (d == nullptr) {
        ::close(list_fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        // Files and links (of any kind) go with a plain unlink.
        if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (depth >= kMaxDepth) continue;
        const int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        empty_folder(sub, depth + 1);
        ::close(sub);
        ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
    }
}

bool gone(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool remove_tree_no_follow(const WideString& path) {
    const std::string p = wide_to_utf8(path);
    if (p.empty() || p.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(p.c_str());
        return gone(p);
    }
    if (::rmdir(p.c_str()) == 0) return true;
    if (errno != ENOTEMPTY && errno != EEXIST) return gone(p);
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return gone(p);
    empty_folder(fd, 0);
    ::close(fd);
    ::rmdir(p.c_str());
    return gone(p);
}

}  // namespace tarvikapp::platform
