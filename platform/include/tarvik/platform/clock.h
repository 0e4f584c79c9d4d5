// Monotonic milliseconds and sleeping.
#pragma once

#include <cstdint>

namespace tarvikapp::platform {

std::uint64_t monotonic_ms();
void sleep_ms(std::uint32_t ms);

}  // namespace tarvikapp::platform
