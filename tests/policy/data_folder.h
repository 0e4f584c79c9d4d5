// A private local application data folder for the policy tests: a fresh
// temporary folder named by LOCALAPPDATA. The Windows build takes the
// shell's known folder instead (under Wine, the test prefix's profile), so
// the fixture also removes the files it wrote from whatever data root the
// layout names, leaving the folder as it found it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "broker/policy/app_data_paths.h"
#include "core/utf.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp::testing {

inline bool windows_build() {
    return platform::path_conventions().fold_case_and_separators;
}

inline std::filesystem::path fs_path(const WideString& w) {
    return std::filesystem::path(w);
}

class DataFolder {
public:
    DataFolder() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("tarvik_pol_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        saved_local_ = platform::env_value("LOCALAPPDATA");
        saved_window_ = platform::env_value("TARVIK_WINDOW_ID");
        platform::env_set("LOCALAPPDATA", wide_to_utf8(dir_.u16string()));
        platform::env_unset("TARVIK_WINDOW_ID");
        const AppDataPaths paths;
        files_[0] = paths.managed_policy_file;
        files_[1] = paths.local_policy_file;
        files_[2] = paths.safeguard_settings_file;
        remove_files();
    }
    ~DataFolder() {
        remove_files();
        restore("LOCALAPPDATA", saved_local_);
        restore("TARVIK_WINDOW_ID", saved_window_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    void write_managed(const std::string& text) const { write(files_[0], text); }
    void write_local(const std::string& text) const { write(files_[1], text); }
    void write_settings(const std::string& text) const { write(files_[2], text); }

    static void write(const WideString& file, const std::string& text) {
        std::ofstream(fs_path(file), std::ios::binary | std::ios::trunc) << text;
    }

private:
    void remove_files() const {
        std::error_code ec;
        for (const auto& f : files_)
            std::filesystem::remove(fs_path(f), ec);
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            platform::env_set(name, *value);
        else
            platform::env_unset(name);
    }

    std::filesystem::path dir_;
    std::optional<std::string> saved_local_;
    std::optional<std::string> saved_window_;
    WideString files_[3];
};

}  // namespace tarvikapp::testing
