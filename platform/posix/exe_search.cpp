// Executable search on POSIX: own directory, then the absolute PATH
// entries. An empty PATH entry means "current directory" to a shell; here
// it is skipped like every other relative entry.
#include "tarvik/platform/exe_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tarvik/platform/env.h"
#include "tarvik/platform/self.h"

namespace tarvikapp::platform {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The folders as the system names them (bytes, not text).
std::vector<std::string> search_folders() {
    std::vector<std::string> dirs;
    const std::string own = own_executable_path().parent_path().string();
    if (!own.empty()) dirs.push_back(own);
    const std::string path = env_value("PATH").value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') dirs.push_back(std::move(dir));
        start = end + 1;
    }
    return dirs;
}

}  // namespace

std::vector<WideString> executable_search_folders() {
    std::vector<WideString> folders;
    for (const std::string& dir : search_folders())
        folders.push_back(utf8_to_wide(dir));
    return folders;
}

WideString find_executable(std::u16string_view file_name) {
    const std::string name = wide_to_utf8(file_name);
    if (name.empty() || name.find('/') != std::string::npos) return {};
    for (const std::string& dir : search_folders()) {
        const std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
        if (is_executable_file(candidate)) return utf8_to_wide(candidate);
    }
    return {};
}

}  // namespace tarvikapp::platform

namespace tarvikapp::platform {

WideString executable_file_name(std::u16string_view stem) {
    return WideString(stem);
}

}  // namespace tarvikapp::platform
