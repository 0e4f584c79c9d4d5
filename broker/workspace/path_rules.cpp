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

// Whole names of files that hold a secret where tools put them: SSH
// private keys (their ".pub" halves are other names), login files of ftp
// and curl, PostgreSQL and web servers, and the Java key store's default
// name, which has no extension to go by.
constexpr std::u16string_view kSecretFileNames[] = {
    u"id_rsa",        u"id_dsa", u"id_ecdsa", u"id_ed25519", u"id_rsa_sk", u"id_dsa_sk", u"id_ecdsa_sk",
    u"id_ed25519_sk", u".netrc", u"_netrc",   u".pgpass",    u".htpasswd", u".keystore",
};
// Extensions of key material and key stores. An armoured ".asc" file is
// as often a public key or a signature, so it is judged by its content
// (opens_private_key_block) instead.
constexpr std::u16string_view kKeyExtensions[] = {u".pem",  u".key", u".pfx",      u".p12", u".ppk",
                                                  u".kdbx", u".jks", u".keystore", u".p8"};

bool sensitive_name(std::u16string_view name) {
    if (equals_folded(name, u".env") || (name.size() >= 5 && equals_folded(name.substr(0, 5), u".env."))) return true;
    if (contains_folded(name, u"credential")) return true;
    for (std::u16string_view n : kSecretFileNames) {
        if (equals_folded(name, n)) return true;
    }
    const std::u16string_view ext = extension_of(name);
    for (std::u16string_view e : kKeyExtensions) {
        if (equals_folded(ext, e)) return true;
    }
    return false;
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

bool opens_private_key_block(std::string_view head) {
    head = head.substr(0, kKeyBlockHeadBytes);
    constexpr std::string_view kDashes = "-----";
    constexpr std::string_view kBegin = "-----BEGIN ";
    for (std::size_t line = 0; line < head.size();) {
        std::size_t end = head.find('\n', line);
        if (end == std::string_view::npos) end = head.size();
        std::string_view text = head.substr(line, end - line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                                 text.starts_with("\xEF\xBB\xBF")))
            text.remove_prefix(text.front() == '\xEF' ? 3 : 1);
        if (text.starts_with(kBegin)) {
            const std::size_t close = text.find(kDashes, kBegin.size());
            if (close != std::string_view::npos) {
                const std::string_view label = text.substr(kBegin.size(), close - kBegin.size());
                if (label.ends_with("PRIVATE KEY") || label.ends_with("PRIVATE KEY BLOCK")) return true;
            }
        }
        line = end + 1;
    }
    return false;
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
