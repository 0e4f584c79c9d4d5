/*
 * Decides from a path alone whether its file is protected. check_path brings the path to the
 * normalized form, takes its last component and asks first whether that is an example name: if so,
 * the built-in table is passed over, otherwise its rows are tried. The user's own patterns run in
 * both cases, so they can still protect a file with an example name. Matches are recorded through
 * add_unique, so rows that share an id or a reason list it once.
 */
#include "broker/policy/safeguard_paths.h"

#include <algorithm>

#include "core/ascii.h"

namespace tarvikapp {

namespace {

struct BuiltinPathPattern {
    const char* id;
    const char* pattern;
};

constexpr BuiltinPathPattern kBuiltinPathPatterns[] = {
    {"path.env", ".env"},
    {"path.env_variant", ".env.*"},
    {"path.env_suffix", "*.env"},
    {"path.pem", "*.pem"},
    {"path.private_key", "*.key"},
    {"path.pkcs12", "*.p12"},
    {"path.pfx", "*.pfx"},
    {"path.ssh_private_key", "id_rsa"},
    {"path.ssh_private_key", "id_dsa"},
    {"path.ssh_private_key", "id_ecdsa"},
    {"path.ssh_private_key", "id_ed25519"},
    {"path.credentials", "credentials.json"},
    {"path.aws_credentials", "*/.aws/credentials"},
    {"path.aws_credentials", ".aws/credentials"},
    {"path.terraform_state", "*.tfstate"},
    {"path.terraform_state", "*.tfstate.backup"},
    {"path.secrets", "secrets.json"},
    {"path.secrets", "secrets.yaml"},
    {"path.secrets", "secrets.yml"},
    {"path.secret_variant", "secret.*"},
};

constexpr std::string_view kExampleNames[] = {".env.example", ".env.sample", ".env.template", "example.env",
                                              "sample.env"};

constexpr const char* kBuiltinReason = "built-in protected path pattern matched";
constexpr const char* kCustomReason = "additional protected path pattern matched";
constexpr const char* kExampleReason = "recognized example or template filename; content scan still required";

}  // namespace

void add_unique(std::vector<std::string>& list, const std::string& text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

std::string normalize_guard_path(std::string_view path) {
    std::string n;
    n.reserve(path.size());
    for (char c : path) {
        c = ascii_lower(c);
        // Must come before the slash check below, so that a mixed run such as "\/" also shrinks to
        // one '/'.
        if (c == '\\') c = '/';
        // Any run of slashes becomes one.
        if (c == '/' && !n.empty() && n.back() == '/') continue;
        n += c;
    }
    // Runs after slashes are collapsed: ".//.env" is "./.env" by now and ends as ".env".
    if (n.size() > 1 && n.starts_with("./")) n.erase(0, 2);
    return n;
}

std::string guard_basename(std::string_view normalized) {
    const auto slash = normalized.rfind('/');
    return std::string(slash == std::string_view::npos ? normalized : normalized.substr(slash + 1));
}

bool is_example_name(std::string_view name) {
    for (std::string_view e : kExampleNames) {
        if (name == e) return true;
    }
    // Covers example files of a variant, such as .env.production.sample, which the ".env.*" row
    // would otherwise protect.
    if (name.starts_with(".env.") &&
        (name.ends_with(".example") || name.ends_with(".sample") || name.ends_with(".template")))
        return true;
    return name.find(".example.") != std::string_view::npos || name.find(".sample.") != std::string_view::npos ||
           name.find(".template.") != std::string_view::npos;
}

// Only the latest '*' is remembered. On a mismatch it swallows one more byte and matching resumes
// just after it. With "*.env" and "a.b.env" the star grows from "" to "a", "a." and "a.b", after
// which ".env" fits to the end.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // The text is used up, so what is left of the pattern may only be stars, each matching an
    // empty run: ".env.*" accepts ".env.".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void check_path(const DetectorSet& set, std::string_view source, SafeGuardResult& result) {
    const std::string n = normalize_guard_path(source);
    const std::string b = guard_basename(n);
    if (is_example_name(b)) {
        result.example_name = true;
        add_unique(result.reasons, kExampleReason);
    } else {
        for (const auto& row : kBuiltinPathPatterns) {
            const std::string_view pattern(row.pattern);
            const std::string_view subject = pattern.find('/') != std::string_view::npos ? n : b;
            if (glob_match(pattern, subject)) {
                result.path_protected = true;
                add_unique(result.detector_ids, row.id);
                add_unique(result.reasons, kBuiltinReason);
            }
        }
    }
    // These patterns are compared as they stand, so one with an upper-case letter or a backslash
    // cannot match the normalized path.
    for (const std::string& p : set.protected_path_patterns) {
        bool match = false;
        if (p.find('/') != std::string::npos) {
            match = glob_match(p, n);
            // Also every suffix of the path that starts right after a '/',
            // so "secrets/*.txt" finds a/b/secrets/x.txt.
            for (std::size_t i = n.find('/'); !match && i != std::string::npos; i = n.find('/', i + 1)) {
                match = glob_match(p, std::string_view(n).substr(i + 1));
            }
        } else {
            match = glob_match(p, b);
        }
        if (match) {
            result.path_protected = true;
            add_unique(result.detector_ids, "path.custom");
            add_unique(result.reasons, kCustomReason);
        }
    }
}

}  // namespace tarvikapp
