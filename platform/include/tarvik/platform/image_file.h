// Reading an executable image file into memory for the export-table
// parsers of both systems (portable; only the parsers know the formats).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvikapp::platform {

inline void set_image_error(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}

inline bool read_image_file(const std::filesystem::path& path, std::string& bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        set_image_error(error, "cannot open " + path.string());
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        set_image_error(error, "cannot read " + path.string());
        return false;
    }
    return true;
}

}  // namespace tarvikapp::platform
