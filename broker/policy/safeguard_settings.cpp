/*
 * Turns the settings JSON into a SafeGuardSettings and then into the pattern list used for
 * matching. load_safeguard_settings parses the file and passes its pattern array to
 * read_protected_patterns, which filters it; build_detector_set later normalizes what was kept.
 */
#include "broker/policy/safeguard_settings.h"

#include <algorithm>

#include "broker/policy/app_data_paths.h"
#include "broker/policy/safeguard_paths.h"
#include "core/json_value.h"

namespace tarvikapp {

bool load_safeguard_settings(const platform::FileSystem& files, const WideString& path, SafeGuardSettings& settings) {
    settings = SafeGuardSettings{};
    const platform::FileType type = files.file_type(path);
    if (type == platform::FileType::NotFound || type == platform::FileType::Error) return true;
    const std::string text = files.read_capped(path, kSafeGuardSettingsCap, nullptr);
    if (text.empty()) return false;
    std::string error;
    const JsonValue v = parse_json(skip_utf8_bom(text), &error);
    if (!error.empty() || !v.is_object()) return false;
    // The fallback is true, so an object without an enabled member leaves the guard on.
    settings.enabled = v.get("enabled").as_bool(true);
    read_protected_patterns(v.get("protected_path_patterns"), settings.protected_path_patterns);
    return true;
}

void read_protected_patterns(const JsonValue& value, std::vector<std::string>& patterns) {
    if (!value.is_array()) return;
    for (const JsonValue& e : value.elements()) {
        std::string p = e.as_string();
        if (p.empty() || p.size() > 512) continue;
        // Entries are compared byte for byte as written, before normalization, and the search
        // covers patterns already in the list as well as those from this array.
        if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) patterns.push_back(std::move(p));
    }
}

DetectorSet build_detector_set(const SafeGuardSettings& settings) {
    DetectorSet set;
    for (const std::string& p : settings.protected_path_patterns) {
        std::string n = normalize_guard_path(p);
        if (!n.empty()) set.protected_path_patterns.push_back(std::move(n));
    }
    return set;
}

}  // namespace tarvikapp
