// Bytes from the operating system's preferred random generator.
#pragma once

#include <cstddef>

namespace tarvikapp::platform {

// Fills all `size` bytes at `out`; false (contents unspecified) when the
// generator fails.
bool random_bytes(void* out, std::size_t size);

}  // namespace tarvikapp::platform
