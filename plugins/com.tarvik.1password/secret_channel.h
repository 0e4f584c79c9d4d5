// Opening the secret channel's two ends from the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvikapp::sidecar {

inline constexpr const char* kSecretInputVariable = "TARVIK_SECRET_INPUT_HANDLE";
inline constexpr const char* kSecretOutputVariable = "TARVIK_SECRET_OUTPUT_HANDLE";

// The handle number a variable's value names: an unsigned 64-bit decimal
// number other than 0 and all bits set (which mean "none was passed").
// None for anything else, an empty value included.
std::optional<std::uint64_t> channelHandleNumber(std::string_view value);

}  // namespace tarvikapp::sidecar
