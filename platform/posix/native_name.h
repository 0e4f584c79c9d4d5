// Paths at the POSIX system call are bytes, and a name need not be UTF-8.
// Inside the program a path is UTF-16, so each byte that is not part of a
// well-formed UTF-8 sequence travels as the unpaired low surrogate
// U+DC00 + byte (bytes 0x80-0xFF only: ASCII is always well formed). Valid
// UTF-8 never encodes a surrogate, so the round trip is exact, and text
// that was UTF-8 to begin with converts exactly as utf8_to_wide does.
#pragma once

#include <string>
#include <string_view>

#include "core/utf.h"

namespace tarvikapp::platform {

WideString widen_native(std::string_view bytes);
std::string narrow_native(std::u16string_view path);

}  // namespace tarvikapp::platform
