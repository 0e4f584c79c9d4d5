// Facts about the running program itself.
#pragma once

#include <filesystem>

namespace tarvikapp::platform {

// Full path of the running executable.
std::filesystem::path own_executable_path();

// What this system's program file names end with: ".exe" or nothing.
const char* executable_suffix();

}  // namespace tarvikapp::platform
