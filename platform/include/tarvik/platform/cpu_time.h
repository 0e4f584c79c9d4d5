// Processor time this process has used, all threads together: how a test
// tells waiting in the system from spinning.
#pragma once

#include <cstdint>

namespace tarvikapp::platform {

std::uint64_t process_cpu_ms();

}  // namespace tarvikapp::platform
