// Standard UTF-8 transformation. Malformed UTF-8 is replaced by U+FFFD per
// maximal subpart (the Unicode recommendation, also what the Windows
// converter does), so 41 FF 42 becomes A U+FFFD B and a truncated
// three-byte sequence becomes one U+FFFD.
#include "core/utf.h"

#include <cstdint>
#include <cstring>

namespace tarvikapp {

namespace {

// The sequence at p[i] (i < n): its length when it is one well-formed
// character, else 0 with `subpart` set to the length of its maximal
// ill-formed subpart (at least 1), which becomes one U+FFFD.
std::size_t sequence_at(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& subpart) {
    const unsigned char c = p[i];
    if (c < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        subpart = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char b = i + k < n ? p[i + k] : 0;
        if (i + k >= n || b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            subpart = k;
            return 0;
        }
    }
    return need + 1;
}

// Length of the well-formed prefix of text, eight ASCII bytes at a time.
std::size_t valid_prefix(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        std::size_t subpart = 0;
        const std::size_t len = sequence_at(p, n, i, subpart);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view text) {
    return valid_prefix(text) == text.size();
}

std::string to_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Calls take(valid run) and replace() in order over the whole text.
    auto walk = [&](auto&& take, auto&& replace) {
        std::size_t i = 0;
        while (i < n) {
            const std::size_t good = valid_prefix(text.substr(i));
            take(text.substr(i, good));
            i += good;
            if (i == n) break;
            std::size_t subpart = 1;
            (void)sequence_at(p, n, i, subpart);
            replace();
            i += subpart;
        }
    };
    // Sized exactly first: the result never reallocates, so text that
    // carries a secret leaves no copy behind in freed memory.
    std::size_t size = 0;
    walk([&](std::string_view run) { size += run.size(); }, [&] { size += kReplacement.size(); });
    std::string out;
    out.reserve(size);
    walk([&](std::string_view run) { out.append(run); }, [&] { out.append(kReplacement); });
    return out;
}

bool make_valid_utf8(std::string& text) {
    if (is_valid_utf8(text)) return false;
    std::string fixed = to_valid_utf8(text);
    text.swap(fixed);
    return true;
}

std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // A character is at most four bytes: its start lies at most three back.
    for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
        const std::size_t start = limit - back;
        if ((p[start] & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t subpart = 0;
        const std::size_t len = sequence_at(p, text.size(), start, subpart);
        return len > back ? start : limit;
    }
    return limit;
}

std::string_view skip_utf8_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

WideString utf8_to_wide(std::string_view utf8) {
    WideString out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t len = sequence_at(p, n, i, subpart);
        if (len == 0) {
            out.push_back(0xFFFD);
            i += subpart;
            continue;
        }
        std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (p[i + k] & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string wide_to_utf8(std::u16string_view wide) {
    // Room for the longest result up front: the output never moves, so a
    // converted secret leaves no copy behind in freed memory.
    std::size_t room = 0;
    for (const char16_t c : wide)
        room += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    std::string out;
    out.reserve(room);
    const std::size_t n = wide.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace tarvikapp
