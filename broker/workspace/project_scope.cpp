// Loading the Project Scope from the environment's values (inline, or
// through a scope file the desktop application may rewrite at any time) and selecting roots
// by a tool's `scope` argument. Nothing is normalised or checked here.
#include "broker/workspace/project_scope.h"

#include "core/ascii.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

namespace {

constexpr std::uint64_t kMaxScopeFileBytes = 64ull * 1024 * 1024;

// The whole file in one read; empty when missing, empty, oversized or
// unreadable.
// The file is opened shared with writers (the desktop application may hold
// it open while it rewrites it), so it is not read with read_capped.
std::string read_scope_file(const platform::FileSystem& files, const std::string& path) {
    const auto file = files.open_readable(utf8_to_wide(path));
    if (!file) return {};
    const auto size = file->size();
    if (!size || *size == 0 || *size > kMaxScopeFileBytes) return {};
    std::string content(static_cast<std::size_t>(*size), '\0');
    const std::int64_t n = file->read(content.data(), content.size());
    content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return content;
}

// Every separator of this system as '/', ASCII letters lower-cased.
std::string selection_key(std::string text) {
    for (auto& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && platform::is_path_separator(static_cast<char16_t>(byte))) c = '/';
    }
    return ascii_lower(text);
}

ProjectScope roots_from(std::string_view json) {
    std::string error;
    const JsonValue doc = parse_json(json, &error);
    ProjectScope roots;
    if (!error.empty() || !doc.is_array()) return roots;
    for (const auto& element : doc.elements()) {
        if (element.is_string() && !element.text().empty()) roots.push_back(element.text());
    }
    return roots;
}

}  // namespace

ProjectScope load_project_scope(const platform::FileSystem& files, const std::optional<std::string>& scope_file,
                                const std::optional<std::string>& inline_roots) {
    if (scope_file) {
        if (scope_file->empty()) return {};
        // A file may start with a byte order mark; the inline value may not.
        return roots_from(skip_utf8_bom(read_scope_file(files, *scope_file)));
    }
    if (!inline_roots || inline_roots->empty()) return {};
    return roots_from(*inline_roots);
}

ProjectScope select_scope_roots(const ProjectScope& scope, const std::string& selector) {
    if (selector.empty()) return scope;
    // The selector's separators are read as the root's are, so a root can
    // be named by the path exactly as the scope spells it. Where a name may
    // hold a '\' (POSIX), it is part of the name on both sides.
    const std::string wanted = selection_key(selector);
    ProjectScope selected;
    for (const auto& root : scope) {
        const std::string forward = selection_key(root);
        const std::size_t slash = forward.rfind('/');
        const std::string name = slash == std::string::npos ? forward : forward.substr(slash + 1);
        if (wanted == name || wanted == forward) selected.push_back(root);
    }
    return selected;
}

}  // namespace tarvikapp
