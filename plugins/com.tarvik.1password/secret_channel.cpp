#include "secret_channel.h"

#include <algorithm>
#include <charconv>

#include "tarvik/platform/handle_file.h"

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
    // Compared as the system looks handles up: on Windows a value with its
    // tag bits set is still the standard stream (or the other direction).
    auto usable = [&standard](std::string_view value) {
        std::optional<std::uint64_t> number = channelHandleNumber(value);
        if (number && std::any_of(standard.begin(), standard.end(),
                                  [&](std::uint64_t s) { return platform::same_handle(*number, s); }))
            number.reset();
        return number;
    };
    channelNumbers numbers{usable(input_value), usable(output_value)};
    if (numbers.in && numbers.out && platform::same_handle(*numbers.in, *numbers.out)) numbers = {};
    return numbers;
}

}  // namespace tarvikapp::sidecar
