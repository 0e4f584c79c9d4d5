// POSIX file system: paths are UTF-8 bytes at the system call, '/' is the
// only separator, names compare as written.
#include "tarvik/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "native_name.h"

namespace tarvikapp::platform {

namespace {

std::string narrow(const WideString& path) {
    return narrow_native(path);
}

// Not found, as the standard status query counts it: ENOTDIR is a path
// through a file, which cannot exist either.
bool is_not_found(int err) {
    return err == ENOENT || err == ENOTDIR;
}

std::vector<std::u16string_view> split_components(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == u'/')
            ++i;
        std::size_t j = i;
        while (j < path.size() && path[j] != u'/')
            ++j;
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j;
    }
    return parts;
}

// Appends `rest` to the absolute `base`, resolving "." and ".." lexically.
WideString append_lexically(const WideString& base, const std::vector<std::u16string_view>& rest) {
    std::vector<std::u16string_view> parts = split_components(base);
    for (const auto& c : rest) {
        if (c == u".") continue;
        if (c == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    WideString out;
    for (const auto& c : parts) {
        out += u'/';
        out += c;
    }
    return out.empty() ? WideString(u"/") : out;
}

std::optional<WideString> current_directory() {
    std::string buf(PATH_MAX, '\0');
    if (::getcwd(buf.data(), buf.size()) == nullptr) return std::nullopt;
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return widen_native(buf);
}

}  // namespace

const PathConventions& path_conventions() {
    static const PathConventions conventions{u'/', u"/", false, false};
    return conventions;
}

WideString append_path(const WideString& base, const WideString& relative) {
    if (!relative.empty() && relative[0] == u'/') return relative;
    if (base.empty()) return relative;
    WideString out = base;
    if (out.back() != u'/') out += u'/';
    out += relative;
    return out;
}

std::optional<WideString> weakly_canonical(const WideString& path) {
    if (path.empty()) return std::nullopt;
    WideString absolute = path;
    if (absolute[0] != u'/') {
        const auto cwd = current_directory();
        if (!cwd) return std::nullopt;
        absolute = append_path(*cwd, absolute);
    }
    if (absolute.find(u'\0') != WideString::npos) return std::nullopt;

    // Shorten from the end until a leading part exists; realpath resolves
    // every link and ".." in it physically.
    std::vector<std::u16string_view> parts = split_components(absolute);
    std::size_t existing = parts.size();
    for (;;) {
        WideString prefix(1, u'/');
        for (std::size_t i = 0; i < existing; ++i) {
            if (i > 0) prefix += u'/';
            prefix.append(parts[i].data(), parts[i].size());
        }
        char* real = ::realpath(narrow(prefix).c_str(), nullptr);
        if (real != nullptr) {
            const WideString resolved = widen_native(real);
            std::free(real);
            return append_lexically(resolved, {parts.begin() + static_cast<std::ptrdiff_t>(existing), parts.end()});
        }
        if (!is_not_found(errno) || existing == 0) return std::nullopt;
        --existing;
    }
}

FileType file_type(const WideString& path) {
    struct stat st {};
    if (::stat(narrow(path).c_str(), &st) != 0) return is_not_found(errno) ? FileType::NotFound : FileType::Error;
    if (S_ISREG(st.st_mode)) return FileType::Regular;
    if (S_ISDIR(st.st_mode)) return FileType::Directory;
    return FileType::Other;
}

bool is_link(const WideString& path) {
    struct stat st {};
    return ::lstat(narrow(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

ListStatus list_directory(const WideString& directory, std::vector<DirectoryEntry>& entries) {
    const std::string dir = narrow(directory);
    // O_NOFOLLOW: a folder swapped for a link (or a file) after it was
    // listed as a folder is not entered; like one we may not read, it is
    // passed over. Linux reports the link as ENOTDIR here, others ELOOP.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const bool skip = errno == EACCES || errno == EPERM || errno == ELOOP || errno == ENOTDIR;
        return skip ? ListStatus::AccessDenied : ListStatus::Failed;
    }
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return ListStatus::Failed;
    }
    ListStatus status = ListStatus::Ok;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) status = ListStatus::Failed;
            break;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems do not report the type while listing.
            struct stat st {};
            const std::string full = dir + (dir.ends_with('/') ? "" : "/") + std::string(name);
            if (::lstat(full.c_str(), &st) == 0) {
                type = S_ISLNK(st.st_mode)   ? DT_LNK
                       : S_ISDIR(st.st_mode) ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
            }
        }
        const EntryKind kind = type == DT_LNK   ? EntryKind::Link
                               : type == DT_DIR ? EntryKind::Directory
                               : type == DT_REG ? EntryKind::Regular
                                                : EntryKind::Other;
        entries.push_back(DirectoryEntry{widen_native(name), kind});
    }
    ::closedir(d);
    return status;
}

namespace {

// Opens with no link followed in any component. `done` is false when the
// system cannot do that (no openat2, or a filter refusing it): the caller
// then opens the usual way. A link anywhere fails with ELOOP.
int open_without_links(const std::string& path, int flags, bool& done) {
    done = false;
#if defined(__linux__) && defined(SYS_openat2)
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL)) {
        done = true;
        return static_cast<int>(fd);
    }
#else
    (void)path;
    (void)flags;
#endif
    return -1;
}

// True for "/a/b" forms: no empty, "." or ".." component and no trailing
// separator, so the text is what the system would report for the file.
bool normalised_absolute(const std::string& p) {
    if (p.size() < 2 || p[0] != '/' || p.back() == '/') return false;
    for (std::size_t at = 0; at < p.size();) {
        const std::size_t next = p.find('/', at + 1);
        const std::size_t end = next == std::string::npos ? p.size() : next;
        const std::string_view part(p.data() + at + 1, end - at - 1);
        if (part.empty() || part == "." || part == "..") return false;
        at = end;
    }
    return true;
}

}  // namespace

SharedReadFile::~SharedReadFile() {
    close();
}

SharedReadFile::OpenStatus SharedReadFile::open(const WideString& path, Links links) {
    close();
    const std::string p = narrow(path);
    if (p.empty() || p.find('\0') != std::string::npos) return OpenStatus::Failed;
    // O_NONBLOCK: a FIFO swapped in after the status check must not block
    // the open; it is refused below without being read.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    bool link_free = false;
    int fd = links == Links::Refuse ? open_without_links(p, flags, link_free) : -1;
    if (!link_free) fd = ::open(p.c_str(), flags);
    if (fd < 0) return links == Links::Refuse && errno == ELOOP ? OpenStatus::NotRegular : OpenStatus::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenStatus::NotRegular;
    }
    // O_NONBLOCK stays: it has no effect on reading a regular file, and
    // clearing it would cost two more system calls for every file a search
    // opens.
    handle_ = fd;
    if (link_free && normalised_absolute(p)) known_final_path_ = path;
    return OpenStatus::Ok;
}

std::int64_t SharedReadFile::read(char* buffer, std::size_t size) {
    if (handle_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::int64_t SharedReadFile::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    if (handle_ < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    for (;;) {
        const ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::optional<std::uint64_t> SharedReadFile::size() const {
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<WideString> SharedReadFile::final_path() const {
    if (handle_ < 0) return std::nullopt;
    if (!known_final_path_.empty()) return known_final_path_;
#if defined(__APPLE__)
    char buf[PATH_MAX];
    if (::fcntl(static_cast<int>(handle_), F_GETPATH, buf) != 0) return std::nullopt;
    return widen_native(buf);
#else
    // Called for every file a search opens: no heap work but the result.
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%lld", static_cast<long long>(handle_));
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
    return widen_native(std::string_view(buf, static_cast<std::size_t>(n)));
#endif
}

void SharedReadFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    known_final_path_.clear();
}

bool create_symbolic_link(const WideString& target, const WideString& link, bool) {
    return ::symlink(narrow(target).c_str(), narrow(link).c_str()) == 0;
}

bool create_junction(const WideString&, const WideString&) {
    return false;
}

}  // namespace tarvikapp::platform
