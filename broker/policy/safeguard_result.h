// What a Safe Guard review reports: whether the source path is protected
// or an example name, whether the content holds credential-shaped text,
// and one finding per flagged value with a masked preview of its line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvikapp {

struct SafeGuardFinding {
    std::string detector;
    std::int32_t kind = 0;  // 1 provider .. 7 high entropy
    std::string source;
    std::optional<std::uint64_t> line;    // 1-based
    std::optional<std::uint64_t> column;  // 1-based byte column of the value
    std::int32_t blocking = 0;            // 1: the review fails
    std::string fingerprint;              // FNV-1a 64 of the value, 16 hex digits
    std::string preview;                  // the line with flagged values masked, <= 180 bytes
};

struct SafeGuardResult {
    bool path_protected = false;
    bool content_flagged = false;
    bool example_name = false;
    std::vector<std::string> detector_ids;   // each once, first-seen order
    std::vector<std::string> reasons;        // each once, first-seen order
    std::vector<SafeGuardFinding> findings;  // at most kMaxSafeGuardFindings
};

inline constexpr std::size_t kMaxSafeGuardFindings = 128;

// Appends `text` unless an equal string is already listed.
void add_unique(std::vector<std::string>& list, const std::string& text);

}  // namespace tarvikapp
