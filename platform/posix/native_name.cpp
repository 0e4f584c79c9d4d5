#include "native_name.h"

namespace tarvikapp::platform {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

WideString widen_native(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return utf8_to_wide(bytes);
    WideString out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequence_length(bytes, i);
        if (n == 0) {
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        out += utf8_to_wide(bytes.substr(i, n));
        i += n;
    }
    return out;
}

std::string narrow_native(std::u16string_view path) {
    std::string out;
    std::size_t run = 0;  // start of the pending stretch without escapes
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c < 0xDC80 || c > 0xDCFF) continue;
        if (i > 0 && path[i - 1] >= 0xD800 && path[i - 1] <= 0xDBFF) continue;  // half of a pair
        out += wide_to_utf8(path.substr(run, i - run));
        out += static_cast<char>(c - 0xDC00);
        run = i + 1;
    }
    if (run == 0) return wide_to_utf8(path);
    out += wide_to_utf8(path.substr(run));
    return out;
}

std::string path_display_text(std::u16string_view path) {
    return to_valid_utf8(narrow_native(path));
}

}  // namespace tarvikapp::platform
