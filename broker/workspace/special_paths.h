// Windows path forms that name something other than a plain file: an
// alternate data stream ("a.txt:s", ".env::$DATA") or a device (CON, NUL,
// COM1, LPT1, CONIN$, ... in any folder, with or without an extension).
// Portable text rules, applied only where the file system has these forms.
#pragma once

#include <string_view>

namespace tarvikapp {

bool names_stream_or_device(std::u16string_view path);

}  // namespace tarvikapp
