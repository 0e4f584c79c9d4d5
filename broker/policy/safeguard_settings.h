// The user's Safe Guard settings (on/off and extra protected path
// patterns), kept by the desktop application in secret_safeguard.json. A
// damaged file never turns Safe Guard off: only a well-formed
// {"enabled":false} does.
#pragma once

#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

struct SafeGuardSettings {
    bool enabled = true;
    std::vector<std::string> protected_path_patterns;  // as written in the file
};

// The settings prepared for one review: the user's patterns normalized
// (normalize_guard_path), empty results dropped, order kept.
struct DetectorSet {
    std::vector<std::string> protected_path_patterns;
};

// Resets `settings` to the defaults, then reads the file through `files`. True when the
// settings are valid, a missing file included; false for an empty,
// unreadable, oversized (over 1 MiB), malformed or non-object file, which
// leaves the defaults in place.
bool load_safeguard_settings(const platform::FileSystem& files, const WideString& path, SafeGuardSettings& settings);

// Appends the entries of a JSON array of pattern strings: 1 to 512 bytes
// each, exact duplicates of an earlier entry dropped, order kept.
void read_protected_patterns(const JsonValue& value, std::vector<std::string>& patterns);

DetectorSet build_detector_set(const SafeGuardSettings& settings);

}  // namespace tarvikapp
