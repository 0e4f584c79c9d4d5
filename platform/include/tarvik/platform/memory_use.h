// The most memory this process has held in physical pages at any moment
// since it started: how a test tells a read that holds a bounded amount
// from one that holds what it reads.
#pragma once

#include <cstdint>

namespace tarvikapp::platform {

// In bytes; 0 when the system does not tell.
std::uint64_t peak_resident_bytes();

}  // namespace tarvikapp::platform
