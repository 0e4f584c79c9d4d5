// Small on-disk trees for the tests: a fresh folder under the system's
// temporary directory (in its weakly canonical form, as the tools report
// roots), removed again at the end of the test; and the committed tree
// with symbolic links.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp::testing {

inline std::string utf8(const std::filesystem::path& p) {
    return wide_to_utf8(p.u16string());
}

// prefix + n + suffix, built by appending (GCC 12 misreports a literal
// prepended to a temporary string under -Werror=restrict).
inline std::string numbered(const char* prefix, int n, const char* suffix) {
    std::string s(prefix);
    s += std::to_string(n);
    s += suffix;
    return s;
}

class TempTree {
public:
    TempTree() {
        static std::atomic<int> counter{0};
        std::random_device rd;
        std::string name = "tarvik_test_";
        name += std::to_string(rd());
        name += "_";
        name += std::to_string(counter++);
        const auto dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(dir);
        const auto canonical = platform::weakly_canonical(dir.u16string());
        dir_ = canonical ? std::filesystem::path(*canonical) : dir;
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path(const std::string& rel) const { return dir_ / std::filesystem::path(rel); }
    // UTF-8 text of the folder, or of a path below it.
    std::string text(const std::string& rel = "") const { return utf8(rel.empty() ? dir_ : path(rel)); }

    // Writes `content` byte for byte, creating folders on the way.
    std::filesystem::path file(const std::string& rel, const std::string& content = "x\n") const {
        const auto p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path folder(const std::string& rel) const {
        const auto p = path(rel);
        std::filesystem::create_directories(p);
        return p;
    }
    // The weakly canonical form of a path below the tree, as the tools report it.
    std::string canonical(const std::string& rel = "") const {
        const auto c = platform::weakly_canonical(rel.empty() ? dir_.u16string() : path(rel).u16string());
        return c ? wide_to_utf8(*c) : std::string();
    }

private:
    std::filesystem::path dir_;
};

// A path in the source tree (`rel` written with '/'). The Windows tests run
// under Wine, which shows the Linux file system as drive Z:.
inline std::filesystem::path source_path(const std::string& rel) {
    std::string base = std::string(TARVIK_SOURCE_DIR) + "/" + rel;
    if (platform::path_conventions().separator == u'\\' && base.starts_with('/')) {
        base = "Z:" + base;
        for (auto& c : base) {
            if (c == '/') c = '\\';
        }
    }
    return std::filesystem::path(utf8_to_wide(base));
}

// The committed tree with symbolic links (scope/, outside/, scope_evil/).
inline std::filesystem::path link_fixture(const std::string& rel = "") {
    const std::filesystem::path p = source_path("tests/workspace/link_fixture");
    return rel.empty() ? p : p / std::filesystem::path(rel);
}

inline bool windows_paths() {
    return platform::path_conventions().fold_case_and_separators;
}

inline JsonValue parse_or_fail(const std::string& text) {
    std::string error;
    JsonValue v = parse_json(text, &error);
    return error.empty() ? v : JsonValue(std::string("unparsable: ") + text);
}

}  // namespace tarvikapp::testing
