// The Safe Guard review: the path rules and the content detectors over one
// text, and the entry the terminal tool uses to decide whether text may be
// handed to the agent. Deterministic: the same text always gives the same
// findings in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "broker/policy/safeguard_detectors.h"
#include "broker/policy/safeguard_result.h"
#include "broker/policy/safeguard_settings.h"
#include "core/json_value.h"

namespace tarvikapp {

// Reviews `text` under the user's settings (read afresh; a damaged file
// never turns the review off). True when at least one blocking finding
// exists; `out` then holds {"detector","preview"} objects for them. An
// empty text, or Safe Guard switched off, gives false and leaves `out`
// untouched.
bool review_text(std::string_view text, JsonValue& out);

// Path rules and content detectors for one text; nothing when disabled.
SafeGuardResult scan_safeguard(const SafeGuardSettings& settings, std::string_view source, std::string_view text);

// The content half: findings per line, at most 128.
SafeGuardResult scan_content(const DetectorSet& set, std::string_view source, std::string_view text);

// The same with another table of regular-expression detectors (the
// hard-coded-credential and entropy rules always run).
SafeGuardResult scan_content_with(const std::vector<ContentDetector>& detectors, std::string_view source,
                                  std::string_view text);

// Whether a text can be passed without running any detector: no quotes, no
// credential words or provider prefixes, at most one full stop.
bool passes_quick_exit(std::string_view text);

// Appends one finding (unless 128 are present) with the value masked in
// its line's preview.
void add_finding(SafeGuardResult& result, const char* detector, std::int32_t kind, std::string_view source,
                 std::uint64_t line_number, std::int32_t blocking, std::string_view line, std::size_t position,
                 std::size_t length, std::string_view value);

// Reason of every content finding, and of a line the engine could not
// finish (which is withheld as if flagged).
inline constexpr const char* kContentReason = "deterministic content detector matched";
inline constexpr const char* kIncompleteReason = "content detector could not finish a line; line withheld";

}  // namespace tarvikapp
