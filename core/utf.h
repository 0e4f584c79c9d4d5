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

// Appends the UTF-8 bytes of one code point (below 0x110000) as they are:
// callers decide what a surrogate becomes.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tarvikapp
