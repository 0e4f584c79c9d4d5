// The only text conversions of the program: UTF-8 <-> UTF-16, used where
// the operating system wants wide strings. Malformed input never fails:
// each malformed UTF-8 sequence and each unpaired surrogate becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvikapp {

using WideString = std::u16string;

WideString utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::u16string_view wide);

// True when `text` is well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Replaces each maximal ill-formed subsequence of `text` with one U+FFFD
// (EF BF BD), the Unicode recommended practice that strict decoders with
// a "replace" mode follow. Well-formed text is returned unchanged.
std::string to_valid_utf8(std::string_view text);

// The same in place; true when something had to be replaced. Valid text
// is neither copied nor moved.
bool make_valid_utf8(std::string& text);

// Where a cut of `text` after at most `limit` bytes may fall: `limit`
// itself, unless that would split a well-formed character, in which case
// the start of that character. Never more than `limit` (nor the size).
std::size_t utf8_cut(std::string_view text, std::size_t limit);

// `text` without one leading UTF-8 byte order mark (EF BB BF).
std::string_view skip_utf8_bom(std::string_view text);

// Appends the UTF-8 bytes of one code point (below 0x110000) as they are:
// callers decide what a surrogate becomes.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tarvikapp
