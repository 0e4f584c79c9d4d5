// The version resource and application manifest an executable carries, as
// the system's own loader reads them. The shipped Windows programs carry
// both; the tests read them back from the built files this way.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tarvikapp::platform {

struct VersionResource {
    std::string file_version;     // the fixed part, "major.minor.patch.build"
    std::string product_version;  // the fixed part, likewise
    // The string table of the first translation listed: "ProductName",
    // "FileVersion", "OriginalFilename" and so on, as UTF-8.
    std::map<std::string, std::string> strings;
    std::string manifest;  // the application manifest (resource 1), as stored
};

// False when this system's executables carry no such resources (ELF).
bool executables_carry_version_resources();

// Reads the version resource and the manifest of `program` without running
// it. False with *error set when the file cannot be loaded as a resource
// module or lacks either part, or on a system without such resources.
bool read_version_resource(const std::filesystem::path& program, VersionResource& out, std::string* error = nullptr);

}  // namespace tarvikapp::platform
