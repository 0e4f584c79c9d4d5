// The Safe Guard review: the path rules and the content detectors over one
// text, and the entry the terminal tool uses to decide whether text may be
// handed to the agent. Deterministic: the same text always gives the same
// findings in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/policy/app_data_paths.h"
#include "broker/policy/safeguard_detectors.h"
#include "broker/policy/safeguard_result.h"
#include "broker/policy/safeguard_settings.h"
#include "core/json_value.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

// Reviews `text` under the user's settings (the data layout's settings
// file, read afresh through `files`; a damaged file never turns the review
// off). True when at least one blocking finding
// exists anywhere in the text; `out` then holds {"detector","preview"}
// objects for the blocking findings listed, or, when the list filled up
// with others first, for the first blocking one past it. The text is terminal
// text: it is reviewed as recorded and as the screen shows it
// (differs_on_screen), and the screen adds what the recording hid. An empty
// text, or Safe Guard switched off, gives false and leaves `out` untouched.
bool review_text(const AppDataPaths& data, const platform::FileSystem& files, std::string_view text, JsonValue& out);

// Text that a piece of terminal output continues on the screen, for a
// secret that the recording split: the tail of the event before it, or
// the opening line of a private key block that the piece lies inside.
struct ReviewContext {
    std::string before;     // shown just before `text`
    std::string_view text;  // the piece, which the reviewed text holds too
    // Whether what `before` gives alone counts (a key block's opening
    // does; a neighbour's own secrets are its own).
    bool before_counts = false;
};

// The same, where findings that `before` + `text` of a context give, and
// neither part alone, are listed after the text's own.
bool review_text(const AppDataPaths& data, const platform::FileSystem& files, std::string_view text,
                 const std::vector<ReviewContext>& contexts, JsonValue& out);

// Path rules and content detectors for one text; nothing when disabled.
SafeGuardResult scan_safeguard(const SafeGuardSettings& settings, std::string_view source, std::string_view text);

// The content half: findings per line, at most 128 listed (every line is
// read; see SafeGuardResult).
SafeGuardResult scan_content(const DetectorSet& set, std::string_view source, std::string_view text);

// The same with another detector table.
SafeGuardResult scan_content_with(const std::vector<ContentDetector>& detectors, std::string_view source,
                                  std::string_view text);

// The same without the quick exit: every line goes through the detectors.
SafeGuardResult scan_every_line(const std::vector<ContentDetector>& detectors, std::string_view source,
                                std::string_view text);

// Whether a text can be passed without running any detector: it lacks the
// line features (finding_features) of every detector of the table, so no
// line of it can give a finding.
bool passes_quick_exit(std::string_view text);
bool passes_quick_exit(const std::vector<ContentDetector>& detectors, std::string_view text);

// Appends one finding with the value masked in its line's preview, or,
// when 128 are listed, counts it (and keeps the first blocking one).
void add_finding(SafeGuardResult& result, const char* detector, DetectorKind kind, std::string_view source,
                 std::uint64_t line_number, std::int32_t blocking, std::string_view line, std::size_t position,
                 std::size_t length, std::string_view value);

// The detector id of a private key block's closing line or body reported
// without the block's opening (terminal text only).
inline constexpr const char* kKeyFragmentDetector = "content.private_key_fragment";

// Reason of every content finding, and of a line the engine could not
// finish (which is withheld as if flagged).
inline constexpr const char* kContentReason = "deterministic content detector matched";
inline constexpr const char* kIncompleteReason = "content detector could not finish a line; line withheld";

}  // namespace tarvikapp
