#include "broker/workspace/special_paths.h"

#include <string>

#include "core/ascii.h"

namespace tarvikapp {

namespace {

bool is_sep(char16_t c) {
    return c == u'\\' || c == u'/';
}
bool is_letter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Index after the name that starts at `i` and its separator.
std::size_t skip_name(std::u16string_view p, std::size_t i) {
    while (i < p.size() && !is_sep(p[i]))
        ++i;
    return i < p.size() ? i + 1 : i;
}

// Length of the drive or share prefix, where ':' is part of the syntax.
std::size_t prefix_length(std::u16string_view p) {
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        if (p.size() >= 4 && (p[2] == u'?' || p[2] == u'.') && is_sep(p[3])) {
            const std::u16string_view rest = p.substr(4);
            if (rest.size() >= 4 && upper(rest[0]) == u'U' && upper(rest[1]) == u'N' && upper(rest[2]) == u'C' &&
                is_sep(rest[3]))
                return skip_name(p, skip_name(p, 8));
            if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == u':') return 6;
            return skip_name(p, 4);
        }
        return skip_name(p, skip_name(p, 2));
    }
    if (p.size() >= 2 && is_letter(p[0]) && p[1] == u':') return 2;
    return 0;
}

bool is_device_name(std::u16string_view component) {
    // The system looks at the part before the first '.', trailing spaces
    // ignored: "nul.txt" and "CON .log" are devices too.
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.remove_suffix(1);
    std::u16string name;
    for (char16_t c : base)
        name += upper(c);
    if (name == u"CON" || name == u"PRN" || name == u"AUX" || name == u"NUL" || name == u"CONIN$" || name == u"CONOUT$")
        return true;
    if (name.size() == 4 && (name.starts_with(u"COM") || name.starts_with(u"LPT"))) {
        const char16_t d = name[3];
        // Superscript one to three count as digits here.
        return (d >= u'1' && d <= u'9') || d == u'\u00B9' || d == u'\u00B2' || d == u'\u00B3';
    }
    return false;
}

// The length of a device or namespace prefix at the start of `p`, with its
// last separator (or at the end of the text); 0 when there is none.
std::size_t device_prefix_length(std::u16string_view p) {
    if (p.size() < 3 || !is_sep(p[0])) return 0;
    const bool device = is_sep(p[1]) && (p[2] == u'.' || p[2] == u'?');
    const bool nt = p[1] == u'?' && p[2] == u'?';
    if (!device && !nt) return 0;
    if (p.size() == 3) return 3;
    return is_sep(p[3]) ? 4 : 0;
}

}  // namespace

bool names_device_namespace(std::u16string_view path) {
    return device_prefix_length(path) != 0;
}

std::optional<WideString> unc_share_key(std::u16string_view path) {
    if (path.size() < 2 || !is_sep(path[0]) || !is_sep(path[1])) return std::nullopt;
    std::size_t i = 2;
    if (const std::size_t device = device_prefix_length(path); device != 0) {
        const std::u16string_view rest = path.substr(device);
        if (rest.size() < 4 || upper(rest[0]) != u'U' || upper(rest[1]) != u'N' || upper(rest[2]) != u'C' ||
            !is_sep(rest[3]))
            return std::nullopt;
        i = device + 4;
    }
    // Server and share: two non-empty names that are not "." or "..".
    WideString key = u"/";
    for (int part = 0; part < 2; ++part) {
        std::size_t j = i;
        while (j < path.size() && !is_sep(path[j]))
            ++j;
        const std::u16string_view name = path.substr(i, j - i);
        if (name.empty() || name == u"." || name == u"..") return WideString();
        key += u'/';
        for (char16_t c : name)
            key += ascii_lower(c);
        i = j < path.size() ? j + 1 : j;
    }
    // Below the share, ".." must never climb above it.
    int depth = 0;
    while (i < path.size()) {
        std::size_t j = i;
        while (j < path.size() && !is_sep(path[j]))
            ++j;
        const std::u16string_view name = path.substr(i, j - i);
        if (name == u"..") {
            if (depth == 0) return WideString();
            --depth;
        } else if (!name.empty() && name != u".") {
            ++depth;
        }
        i = j + 1;
    }
    return key;
}

bool names_stream_or_device(std::u16string_view path) {
    const std::size_t start = prefix_length(path);
    const std::u16string_view rest = path.substr(start);
    if (rest.find(u':') != std::u16string_view::npos) return true;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !is_sep(rest[j]))
            ++j;
        const std::u16string_view component = rest.substr(i, j - i);
        if (component != u"." && component != u".." && is_device_name(component)) return true;
        i = j + 1;
    }
    return false;
}

}  // namespace tarvikapp
