// Opening the secret channel's two ends from the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvikapp::sidecar {

inline constexpr const char* kSecretInputVariable = "TARVIK_SECRET_INPUT_HANDLE";
inline constexpr const char* kSecretOutputVariable = "TARVIK_SECRET_OUTPUT_HANDLE";

// The handle number a variable's value names: an unsigned 64-bit decimal
// number other than 0 and all bits set (which mean "none was passed").
// None for anything else, an empty value included.
std::optional<std::uint64_t> channelHandleNumber(std::string_view value);

// The numbers of the two ends from the two variables' values. A direction
// is absent when its value names no handle or the same end as one of
// `standard` (this process's own standard streams, where a secret would be
// read or logged as plain text); two numbers that name one end leave both
// directions absent. "The same end" is the system's notion
// (platform::same_handle), not equal numbers.
struct channelNumbers {
    std::optional<std::uint64_t> in, out;
};
channelNumbers channelHandleNumbers(std::string_view input_value, std::string_view output_value,
                                    const std::vector<std::uint64_t>& standard);

}  // namespace tarvikapp::sidecar
