// The path half of a Safe Guard review: does the source path name a
// protected file (an environment file, a private key, a credentials file,
// a user pattern), or a harmless example or template? Paths compare in a
// normalized form: ASCII lower case, '/' separators, no repeated slashes,
// no leading "./".
#pragma once

#include <string>
#include <string_view>

#include "broker/policy/safeguard_result.h"
#include "broker/policy/safeguard_settings.h"

namespace tarvikapp {

std::string normalize_guard_path(std::string_view path);

// The part after the last '/': the whole path when there is none, empty
// when the path ends in '/'.
std::string guard_basename(std::string_view normalized);

// .env.example, sample.env, config.template.json and the like.
bool is_example_name(std::string_view name);

// Byte-wise glob: '*' matches any run (including '/'), '?' one byte.
// Single-star backtracking, so time stays linear in practice.
bool glob_match(std::string_view pattern, std::string_view text);

// Fills path_protected, example_name, detector_ids and reasons of `result`.
void check_path(const DetectorSet& set, std::string_view source, SafeGuardResult& result);

}  // namespace tarvikapp
