// Data layouts for the policy tests.
//
// MemoryData: the layout under an in-memory local application data
// folder, for the readers of the policy and Safe Guard settings files.
// Nothing is read from or written to the disk or the environment.
//
// DataFolder: for the end-to-end tests, whose broker reads the files from
// disk. A fresh temporary folder, handed to the broker as LOCALAPPDATA. The
// Windows broker takes the shell's known folder for its data layout instead
// (under Wine, the test prefix's profile), so the files go wherever the
// broker's layout names them and are removed from there again at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "broker/policy/app_data_paths.h"
#include "core/utf.h"
#include "tarvik/platform/app_data.h"
#include "tarvik/platform/fs.h"
#include "tests/support/fake_host.h"

namespace tarvikapp::testing {

inline bool windows_build() {
    return platform::path_conventions().fold_case_and_separators;
}

inline std::filesystem::path fs_path(const WideString& w) {
    return std::filesystem::path(w);
}

class MemoryData {
public:
    MemoryData() : paths_(app_data_paths(memory_path("local"), u"")) { files_.add_folder(paths_.data_root); }

    const AppDataPaths& paths() const { return paths_; }
    FakeHost& files() { return files_; }
    const FakeHost& files() const { return files_; }

    void write_managed(const std::string& text) { files_.add_file(paths_.managed_policy_file, text); }
    void write_local(const std::string& text) { files_.add_file(paths_.local_policy_file, text); }
    void write_settings(const std::string& text) { files_.add_file(paths_.safeguard_settings_file, text); }

private:
    AppDataPaths paths_;
    FakeHost files_;
};

class DataFolder {
public:
    DataFolder() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("tarvik_pol_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        const AppDataPaths paths =
            app_data_paths(windows_build() ? platform::local_app_data_folder() : dir_.u16string(), u"");
        files_[0] = paths.managed_policy_file;
        files_[1] = paths.local_policy_file;
        files_[2] = paths.safeguard_settings_file;
        make_app_data_directories(platform::system_host(), paths);
        remove_files();
    }
    ~DataFolder() {
        remove_files();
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

    std::filesystem::path dir_;
    WideString files_[3];
};

}  // namespace tarvikapp::testing
