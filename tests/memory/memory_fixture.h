// A temporary folder for Memory tests, and the stand-in bridge copied into
// it under the names the locator looks for.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/host.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"

namespace tarvikapp::testing {

class MemoryFolder {
public:
    MemoryFolder() {
        std::random_device rd;
        // A space in the name: every path of ours must survive quoting.
        dir_ = std::filesystem::temp_directory_path() / ("tarvik memory " + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    ~MemoryFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // `rel` is written with '/'; the path uses the system's separator.
    std::filesystem::path path(const std::string& rel = "") const {
        std::u16string native = utf8_to_wide(rel);
        for (auto& c : native)
            if (c == u'/') c = platform::path_conventions().separator;
        return rel.empty() ? dir_ : dir_ / std::filesystem::path(native);
    }
    std::string text(const std::string& rel = "") const { return wide_to_utf8(path(rel).u16string()); }
    void write(const std::string& rel, const std::string& content) const {
        const auto p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // The stand-in as the program `stem` (vorlen, python...) in folder `rel`.
    std::string place_standin(const std::string& rel, const std::u16string& stem) const {
        const auto folder = path(rel);
        std::filesystem::create_directories(folder);
        const auto target = folder / std::filesystem::path(platform::executable_file_name(stem));
        std::filesystem::copy_file(built_program("vorlen_standin"), target,
                                   std::filesystem::copy_options::overwrite_existing);
        return wide_to_utf8(target.u16string());
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path(rel), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path dir_;
};

// This machine, but with `folder` as the program's own folder: where the
// locator looks for the shipped bridge and the adapter, and where the
// bridge runs.
class ProgramFolderHost final : public platform::HostWrapper {
public:
    explicit ProgramFolderHost(WideString folder) : HostWrapper(platform::system_host()), folder_(std::move(folder)) {}
    WideString own_folder() const override { return folder_; }

private:
    WideString folder_;
};

// The "event" lines of a stand-in log, parsed.
inline std::vector<JsonValue> log_events(const std::string& log) {
    std::vector<JsonValue> events;
    for (const std::string& line : output_lines(log))
        if (!line.empty()) events.push_back(parse_json(line));
    return events;
}

}  // namespace tarvikapp::testing
