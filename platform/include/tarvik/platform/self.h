// Facts about the running program itself.
#pragma once

#include <filesystem>

namespace tarvikapp::platform {

// Full path of the running executable.
std::filesystem::path own_executable_path();

}  // namespace tarvikapp::platform
