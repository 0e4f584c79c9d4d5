// Text rules of the Safe Guard content review that need no regular
// expression: string literals of a line, the bare value of an unquoted
// assignment, placeholder and credential-name tests, the entropy test,
// fingerprints and masked previews.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"

namespace tarvikapp {

struct StringLiteral {
    std::string text;       // unescaped
    std::size_t start = 0;  // index after the opening quote
    std::size_t span = 0;   // bytes up to the closing quote (or the end)
    bool fallback = false;  // a top-level ?? or || came before it
};

// A literal as the scanner meets it; `text` lives only during the visit.
struct LiteralView {
    std::string_view text;
    std::size_t start;
    std::size_t span;
    bool fallback;
};
// Only literals whose span lies in [min_span, max_span] are visited (and
// unescaped): a caller that wants few of them pays nothing for the rest.
void for_each_string_literal(std::string_view text, bool top_level_only,
                             const std::function<void(const LiteralView&)>& visit, std::size_t min_span = 0,
                             std::size_t max_span = static_cast<std::size_t>(-1));

// Quoted literals ("...", '...', `...`) in order. Template literals (a
// backtick literal holding "${") are dropped; so are literals nested in
// brackets when `top_level_only` is set.
std::vector<StringLiteral> string_literals(std::string_view text, bool top_level_only);

// The unquoted value of a configuration-style assignment, if it is one
// plain token.
std::optional<StringLiteral> bare_value(std::string_view assigned);

bool is_placeholder(std::string_view value);
bool is_credential_name(std::string_view name);
bool is_env_or_config_path(std::string_view source);
bool is_high_entropy(std::string_view s);

// FNV-1a 64-bit of the bytes, as 16 lower-case hexadecimal digits.
std::string fingerprint(std::string_view value);

// Eight U+2022 BULLET characters.
inline constexpr std::string_view kSafeGuardMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
inline constexpr std::size_t kPreviewLimit = 180;

// The line with the value at [position, position + length) masked, cut to
// at most 180 bytes; empty when position lies beyond the line. A cut never
// splits a well-formed character or a mask: it moves back to the start of
// either.
std::string mask_preview(std::string_view line, std::size_t position, std::size_t length);

// The line with every listed value (position, length) masked; overlapping
// values share one mask. Cut as mask_preview cuts.
std::string mask_values(std::string_view line, std::vector<std::pair<std::size_t, std::size_t>> values);

// The six ASCII white-space bytes.
inline bool is_space_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace tarvikapp
