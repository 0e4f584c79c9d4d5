// Environment variables, read the way the program's callers rely on:
// through a fixed-size buffer, where a value that does not fit counts as
// absent. Values are UTF-8; lengths are measured in UTF-16 units on every
// platform so the limits mean the same everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarvikapp::platform {

// The value of `name` read into a zero-filled buffer of `units` UTF-16
// units (terminator included). Empty when unset, empty, or when the value
// needs `units` or more units. The buffer is wiped before release, so this
// is fit for secrets.
std::string env_fixed(const char* name, std::size_t units);

// The whole value when the variable is defined (possibly empty), else none.
std::optional<std::string> env_value(const char* name);

// For tests and stand-ins: change this process's environment.
void env_set(const char* name, const std::string& value);
void env_unset(const char* name);

}  // namespace tarvikapp::platform
