// POSIX: the data folder comes from the environment (the Windows variable
// first, so a test or a user can point both builds at the same place), and
// directories are created one component at a time like the Windows walk.
#include "tarvik/platform/app_data.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>

#include "native_name.h"
#include "tarvik/platform/env.h"

namespace tarvikapp::platform {

namespace {

std::optional<std::string> non_empty_env(const char* name) {
    auto v = env_value(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

}  // namespace

WideString local_app_data_folder() {
    if (auto v = non_empty_env("LOCALAPPDATA")) return utf8_to_wide(*v);
    if (auto v = non_empty_env("XDG_DATA_HOME")) return utf8_to_wide(*v);
    if (auto v = non_empty_env("HOME")) {
        std::string base = *v;
        if (base.back() != '/') base += '/';
        base += ".local/share";
        return utf8_to_wide(base);
    }
    return {};
}

bool create_directory_path(const WideString& path) {
    if (path.empty()) return false;
    std::string full = wide_to_utf8(path);
    if (full.find('\0') != std::string::npos) return false;
    if (full.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
        std::string base(cwd);
        if (base.back() != '/') base += '/';
        full.insert(0, base);
    }
    // Every prefix that ends at a separator or at the end names one
    // directory to create; the root and existing ones fail harmlessly.
    for (std::size_t i = 1; i < full.size(); ++i) {
        if (full[i] == '/' || i + 1 == full.size()) {
            // Owner-only: the folder holds one user's private state.
            (void)::mkdir(full.substr(0, i + 1).c_str(), 0700);
        }
    }
    struct stat st {};
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string read_file_capped(const WideString& path, std::uint64_t cap, CappedReadStatus* status) {
    CappedReadStatus ignored;
    CappedReadStatus& found = status ? *status : ignored;
    found = CappedReadStatus::Missing;
    const std::string name = narrow_native(path);
    if (name.empty()) return {};
    found = CappedReadStatus::Unreadable;
    if (name.find('\0') != std::string::npos) return {};
    // Non-blocking open: a FIFO planted in place of the file must not hang
    // the caller; it is refused below as not a regular file.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) found = CappedReadStatus::Missing;
        return {};
    }
    std::string content;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_size == 0) {
            found = CappedReadStatus::Empty;
        } else if (static_cast<std::uint64_t>(st.st_size) <= cap) {
            content.resize(static_cast<std::size_t>(st.st_size));
            const ssize_t got = ::read(fd, content.data(), content.size());
            content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            if (got == st.st_size) found = CappedReadStatus::Read;
        }
    }
    ::close(fd);
    return content;
}

}  // namespace tarvikapp::platform
