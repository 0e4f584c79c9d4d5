/*
 * Millisecond time since system start, unaffected by wall-clock changes, and a blocking sleep.
 */
#include "tarvik/platform/clock.h"

#include <windows.h>

namespace tarvikapp::platform {

std::uint64_t monotonic_ms() { return ::GetTickCount64(); }
void sleep_ms(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace tarvikapp::platform
