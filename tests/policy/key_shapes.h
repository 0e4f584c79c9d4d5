// Credential-shaped test strings, built from parts and a fixed-seed
// generator so that no real key is ever written into the repository.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace tarvikapp::testing {

inline constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/+";

inline std::string random_text(std::size_t n, std::string_view alphabet, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += alphabet[rng() % alphabet.size()];
    return s;
}

// Prefix glued from two halves, body from the generator.
inline std::string key_shape(std::string_view head, std::string_view tail, std::size_t n, std::uint32_t seed,
                             std::string_view alphabet = kAlnum) {
    std::string s(head);
    s += tail;
    s += random_text(n, alphabet, seed);
    return s;
}

}  // namespace tarvikapp::testing
