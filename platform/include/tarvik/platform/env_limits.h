// How long one environment entry may be for a child to receive it whole.
// A longer one makes the start fail (Linux refuses a string over
// MAX_ARG_STRLEN) or reaches the child cut or not at all (Windows), so a
// value meant for a child's environment is checked when it is accepted,
// not when every start fails.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvikapp::platform {

// The most units "NAME=value" may take, its terminator not counted:
// bytes on POSIX (131071 with 4 KiB pages), UTF-16 units on Windows (32767).
std::size_t env_entry_limit();

// Whether "name=value" fits env_entry_limit() in the system's own units.
bool env_entry_fits(std::string_view name, std::string_view value);

}  // namespace tarvikapp::platform
