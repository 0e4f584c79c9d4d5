// Reading one of the desktop application's small JSON files while the
// application may be writing it.
#pragma once

#include <cstdint>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

// Larger files are treated as damaged rather than read into memory.
inline constexpr std::uint64_t kSharedJsonFileCap = 16u * 1024 * 1024;

// The parsed content of `path`, opened with read and write sharing and read
// up to the length it had when opened; Null when it cannot be opened, is
// larger than the cap, or does not parse.
JsonValue read_shared_json_file(const platform::FileSystem& files, const WideString& path);

}  // namespace tarvikapp
