/*
 * Turns the text of two environment values into at most two distinct handle numbers: each value is
 * parsed on its own, dropped if it names a standard stream, and only then compared with the other.
 */
#include "secret_channel.h"

#include <algorithm>
#include <charconv>

namespace tarvikapp::sidecar {

std::optional<std::uint64_t> channelHandleNumber(std::string_view value) {
    if (value.empty()) return std::nullopt;
    for (const char c : value)
        if (c < '0' || c > '9') return std::nullopt;  // no sign, no spaces
    std::uint64_t number = 0;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), number);
    // 18446744073709551616 passes the digit loop but overflows 64 bits, which only `ec` reports.
    if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return std::nullopt;
    if (number == 0 || number == UINT64_MAX) return std::nullopt;
    return number;
}

channelNumbers channelHandleNumbers(std::string_view input_value, std::string_view output_value,
                                    const std::vector<std::uint64_t>& standard) {
    auto usable = [&standard](std::string_view value) {
        std::optional<std::uint64_t> number = channelHandleNumber(value);
        if (number && std::find(standard.begin(), standard.end(), *number) != standard.end()) number.reset();
        return number;
    };
    channelNumbers numbers{usable(input_value), usable(output_value)};
    // Given "7" and "7" both ends go; given "7" and a refused value, the 7 stays.
    if (numbers.in && numbers.out && *numbers.in == *numbers.out) numbers = {};
    return numbers;
}

}  // namespace tarvikapp::sidecar
