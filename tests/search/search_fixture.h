// Small helpers for the search tests: a temporary folder that removes
// itself, and writing files into it byte for byte.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_value.h"
#include "tarvik/platform/clock.h"

namespace tarvikapp::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        const auto stamp = std::to_string(platform::monotonic_ms()) + "-" + std::to_string(counter++);
        path_ = std::filesystem::temp_directory_path() / ("tarvik-search-" + stamp);
        std::filesystem::create_directories(path_);
        // The weakly canonical form, as the engines report roots.
        path_ = std::filesystem::canonical(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string text() const { return utf8(path_); }

    static std::string utf8(const std::filesystem::path& p) {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    }

    // Writes `content` to the relative path `name`, creating folders.
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const std::filesystem::path file = path_ / std::filesystem::path(name);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path path_;
};

inline JsonValue parse_or_fail(const std::string& text) {
    std::string error;
    JsonValue v = parse_json(text, &error);
    return error.empty() ? v : JsonValue(std::string("unparsable: ") + text);
}

}  // namespace tarvikapp::testing
