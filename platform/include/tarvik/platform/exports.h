// The export table of an executable file: what it offers to programs that
// load it as a library. tarvik-broker exports a library's API this way, and
// the tests check that offer from the outside, as a loader sees it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvikapp::platform {

// Names in the export table of `program`, read from the file without
// loading it (ELF: defined global functions of the dynamic symbol table;
// PE: the names of the export directory). Empty when the file cannot be
// read or is not an executable of this platform's format; *error then says
// why.
std::vector<std::string> exported_names(const std::filesystem::path& program, std::string* error = nullptr);

// An executable loaded into this process as a library, so that functions
// from its export table can be called. Its entry point does not run. The
// module is unloaded on destruction; addresses found through it are valid
// until then.
class LoadedExecutable {
public:
    LoadedExecutable();
    ~LoadedExecutable();
    LoadedExecutable(const LoadedExecutable&) = delete;
    LoadedExecutable& operator=(const LoadedExecutable&) = delete;

    // False with *error set when the file cannot be loaded.
    bool load(const std::filesystem::path& program, std::string* error = nullptr);

    // Address of the function `name` from this module's own export table;
    // null when the module does not export it itself (a name that only a
    // dependency provides does not count).
    void* function(const char* name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvikapp::platform
