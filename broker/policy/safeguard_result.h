// What a Safe Guard review reports: whether the source path is protected
// or an example name, whether the content holds credential-shaped text,
// and one finding per flagged value with a masked preview of its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvikapp {

// What kind of secret a detector looks for; the numbers are the ones
// reported.
enum class DetectorKind : std::int32_t {
    provider_credential = 1,
    private_key = 2,
    cloud_credential = 3,
    connection_string = 4,
    hardcoded_credential = 5,
    bearer_token = 6,
    high_entropy = 7,
};

struct SafeGuardFinding {
    std::string detector;
    DetectorKind kind = DetectorKind::provider_credential;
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

    // The review reads every line, also once the list is full: findings it
    // had no room for are counted, and the first blocking one is kept, so
    // that a secret after many harmless findings still fails the review.
    std::size_t unlisted_findings = 0;
    std::size_t unlisted_blocking = 0;
    std::optional<SafeGuardFinding> first_unlisted_blocking;
};

inline constexpr std::size_t kMaxSafeGuardFindings = 128;

// Appends `text` unless an equal string is already listed.
void add_unique(std::vector<std::string>& list, const std::string& text);

}  // namespace tarvikapp
