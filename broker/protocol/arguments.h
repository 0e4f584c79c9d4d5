// Reading a tool's integer arguments the way every local tool does.
#pragma once

#include <cstdint>

#include "core/json_value.h"

namespace tarvikapp {

// The low 32 bits of a 64-bit value, as a signed 32-bit number: 4294967297
// reads as 1 and 4294967295 as -1.
inline std::int32_t low_32_bits(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu));
}

// An integer argument as the local tools take it: the low 32 bits of the
// 64-bit value read with `as_int64(def)`.
inline std::int32_t int32_argument(const JsonValue& arguments, const char* name, std::int64_t def) {
    return low_32_bits(arguments.get(name).as_int64(def));
}

}  // namespace tarvikapp
