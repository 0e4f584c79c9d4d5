// Windows path forms that name something other than a plain file: an
// alternate data stream ("a.txt:s", ".env::$DATA") or a device (CON, NUL,
// COM1, LPT1, CONIN$, ... in any folder, with or without an extension).
// Also the forms that reach past the file system, or out of the machine,
// as soon as the system is asked anything about them: device and namespace
// paths (\\.\pipe\x, \\?\GLOBALROOT\..., \??\C:\x) and UNC paths, whose
// mere status query connects to the server and offers it the user's
// credentials. Portable text rules, applied only where the file system has
// these forms, and always before any file-system call.
#pragma once

#include <optional>
#include <string_view>

#include "core/utf.h"

namespace tarvikapp {

bool names_stream_or_device(std::u16string_view path);

// \\.\, \\?\ or \??\ (either separator in every place), or such a prefix alone.
bool names_device_namespace(std::u16string_view path);

// For a path that begins with two separators: the key of its share,
// "//server/share" in ASCII lower case ("\\?\UNC\server\share\..." and
// "\\.\UNC\..." give the same key). Empty when the path has no usable
// share: no server or share name, "." or ".." as one of them, or a ".."
// below the share that would climb above it. None when the path does not
// begin with two separators or is a device or namespace form other than
// the UNC one.
std::optional<WideString> unc_share_key(std::u16string_view path);

}  // namespace tarvikapp
