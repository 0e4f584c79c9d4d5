// What the fuzz targets that read files from disk share: a hard stop on a
// broken promise, a folder name no concurrent run uses, and a file write.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/utf.h"

namespace tarvikapp::fuzzing {

inline void check(bool ok) {
    if (!ok) std::abort();
}

// A folder name no other run uses at the same time (a replay and a fuzzing
// run may overlap): the clock in nanoseconds and where the stack lies.
inline std::string unique_suffix() {
    int here = 0;
    return std::to_string(std::chrono::high_resolution_clock::now().time_since_epoch().count()) + "_" +
           std::to_string(reinterpret_cast<std::uintptr_t>(&here) % 1000003);
}

inline void write(const WideString& path, const std::string& text) {
    std::ofstream(std::filesystem::path(path), std::ios::binary | std::ios::trunc) << text;
}

}  // namespace tarvikapp::fuzzing
