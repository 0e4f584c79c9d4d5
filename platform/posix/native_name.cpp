/*
 * Turns native path bytes into UTF-16 and back. widen_native decodes each sequence that
 * sequence_length accepts and escapes a rejected byte as one unit; narrow_native finds those units
 * and restores the bytes, leaving the text between them to wide_to_utf8. path_display_text takes
 * the same way back when a path holds such a unit, then passes the bytes through to_valid_utf8.
 */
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
        // The second byte's range is narrowed so that E0 80 80, an overlong form, is rejected; F0
        // and F4 below likewise bar overlong forms and values above U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Checked before any later byte is read, so a sequence cut off by the end of the string counts
    // as malformed.
    if (i + n > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

WideString widen_native(std::string_view bytes) {
    WideString out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        }
        const std::size_t n = sequence_length(bytes, i);
        if (n == 0) {
            // Only this one byte is consumed, so decoding resumes at the very next one: FF 41
            // gives U+DCFF, then U+0041.
            out += static_cast<char16_t>(0xDC00 + c);
            ++i;
            continue;
        }
        char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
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
        // U+1F480 is D83D DC80 in UTF-16: its second unit lies in the escape range but belongs to
        // a real character.
        if (i > 0 && path[i - 1] >= 0xD800 && path[i - 1] <= 0xDBFF) continue;  // half of a pair
        out += wide_to_utf8(path.substr(run, i - run));
        out += static_cast<char>(c - 0xDC00);
        run = i + 1;
    }
    // Each escape sets run to at least 1, so 0 means none was found.
    if (run == 0) return wide_to_utf8(path);
    out += wide_to_utf8(path.substr(run));
    return out;
}

std::string path_display_text(std::u16string_view path) {
    // Without a kept byte the path is the text it shows (an unpaired
    // surrogate, which no listing gives, becomes U+FFFD either way).
    bool kept_byte = false;
    for (const char16_t c : path)
        kept_byte = kept_byte || (c >= 0xDC80 && c <= 0xDCFF);
    if (!kept_byte) return wide_to_utf8(path);
    return to_valid_utf8(narrow_native(path));
}

}  // namespace tarvikapp::platform
