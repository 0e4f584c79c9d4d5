// Path keys, the two name rules and containment. The name rules (excluded
// directories, sensitive files) ignore ASCII case on every system, so a
// checkout copied between systems is judged alike; containment compares the
// way the file system does (see canonical_within).
#include "broker/workspace/path_rules.h"

#include <array>

#include "core/ascii.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

namespace {

// The last component; `both` also splits at '\' (always true on Windows,
// where it is a separator; on POSIX the name rules try both readings).
std::u16string_view last_component(std::u16string_view path, bool both) {
    const std::size_t slash = both ? path.find_last_of(u"/\\") : path.find_last_of(u'/');
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// ASCII case-insensitive comparisons against lower-case needles, without
// building a lowered copy (the walk judges every file name it meets).
bool equals_folded(std::u16string_view text, std::u16string_view lower_needle) {
    if (text.size() != lower_needle.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_needle[i]) return false;
    }
    return true;
}

bool contains_folded(std::u16string_view text, std::u16string_view lower_needle) {
    if (lower_needle.size() > text.size()) return false;
    for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
        if (equals_folded(text.substr(i, lower_needle.size()), lower_needle)) return true;
    }
    return false;
}

std::u16string_view extension_of(std::u16string_view name) {
    const std::size_t colon = name.find(u':');
    if (colon != std::u16string_view::npos) name = name.substr(0, colon);
    if (name == u"." || name == u"..") return {};
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

bool sensitive_name(std::u16string_view name) {
    if (equals_folded(name, u".env") || (name.size() >= 5 && equals_folded(name.substr(0, 5), u".env."))) return true;
    if (contains_folded(name, u"credential")) return true;
    const std::u16string_view ext = extension_of(name);
    return equals_folded(ext, u".pem") || equals_folded(ext, u".key") || equals_folded(ext, u".pfx") ||
           equals_folded(ext, u".p12");
}

}  // namespace

WideString path_key(std::u16string_view path) {
    WideString key(path);
    for (auto& c : key)
        c = c == u'\\' ? u'/' : ascii_lower(c);
    return key;
}

bool canonical_within(const WideString& canonical_path, const WideString& canonical_root) {
    const bool fold = platform::path_conventions().fold_case_and_separators;
    const WideString path = fold ? path_key(canonical_path) : canonical_path;
    const WideString root = fold ? path_key(canonical_root) : canonical_root;
    if (root.empty() || !path.starts_with(root)) return false;
    // A root that ends with a separator (a drive root, "/") holds every
    // path that begins with it.
    if (root.back() == u'/' || path.size() == root.size()) return true;
    return path[root.size()] == u'/';
}

bool is_within_root(const platform::FileSystem& files, const WideString& path, const WideString& root) {
    const auto canonical_path = files.weakly_canonical(path);
    if (!canonical_path) return false;
    const auto canonical_root = files.weakly_canonical(root);
    if (!canonical_root) return false;
    return canonical_within(*canonical_path, *canonical_root);
}

bool is_sensitive_file(const WideString& path) {
    const std::u16string_view name = last_component(path, true);
    if (sensitive_name(name)) return true;
    // On POSIX '\' belongs to the name: judge that reading too.
    const std::u16string_view whole = last_component(path, false);
    return whole.size() != name.size() && sensitive_name(whole);
}

bool opened_file_acceptable(const std::optional<WideString>& final_path,
                            const std::optional<WideString>& canonical_root) {
    if (!final_path || !canonical_root) return false;
    return canonical_within(*final_path, *canonical_root) && !is_sensitive_file(*final_path);
}

const std::vector<WideString>& excluded_directory_names() {
    static const std::vector<WideString> names = {u".git",  u"node_modules", u"build", u"vendor", u"third_party",
                                                  u".venv", u"__pycache__",  u".vs",   u".idea",  u"bin",
                                                  u"obj",   u"dist",         u"out",   u".tmpcl"};
    return names;
}

bool is_excluded_directory(const WideString& path) {
    const WideString key = path_key(last_component(path, true));
    for (const auto& name : excluded_directory_names()) {
        if (key == path_key(name)) return true;
    }
    return key == u"coverage" || key == u".cache";
}

}  // namespace tarvikapp
