// A temporary folder holding the stand-in `op` (as `op`/`op.exe`), its
// data file and its run log, and optionally a copy of the sidecar beside it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "tarvik/platform/self.h"
#include "tests/support/run_program.h"

namespace tarvikapp::testing {

// Values hold '<', '>' and '&' so that escaping shows, and every secret
// value contains "VALUE-" so a test can prove none ever reaches a reply.
inline const char* kOpData = R"({
  "accounts": ["acme.example.com"],
  "service_account_tokens": ["ops_TOKEN-1234"],
  "vaults": [
    {"id": "v1", "name": "Private", "type": "PERSONAL", "items": 2, "content_version": 4},
    {"id": "v2", "name": "Ops <&> Team", "description": "shared", "type": "USER_CREATED"},
    {"id": "v3", "name": "Everyone", "type": "EVERYONE"},
    {"id": "v4", "name": "Moved", "type": "TRANSFER"},
    {"id": "v5", "name": "Odd", "type": "SOMETHING_NEW"},
    {"id": "v6", "name": "Bare"}
  ],
  "items": [
    {"id": "i1", "title": "Prod DB", "category": "DATABASE", "vault": {"id": "v1", "name": "Private"},
     "fields": [
       {"id": "username", "type": "STRING", "label": "username", "value": "VALUE-admin"},
       {"id": "password", "type": "CONCEALED", "label": "password", "value": "VALUE-<s3cr&t>"},
       {"id": "notes", "label": "notes", "value": "VALUE-note"},
       {"id": "", "type": "STRING", "label": "empty", "value": "VALUE-x"},
       {"type": "URL", "label": "no id", "value": "VALUE-y"},
       {"id": "blank", "type": "STRING", "label": "blank", "value": ""}
     ]},
    {"id": "i2", "title": "API", "category": "API_CREDENTIAL", "vault": {"id": "v1", "name": "Private"},
     "fields": [{"id": "credential", "type": "CONCEALED", "label": "credential", "value": "VALUE-api"}]},
    {"id": "i3", "title": "Router", "category": "WIRELESS_ROUTER", "vault": {"id": "v2", "name": "Ops"}},
    {"id": "i4", "title": "Strange", "category": "TIME_MACHINE", "vault": {"id": "v2", "name": "Ops"}},
    {"id": "i5", "title": "No category", "vault": {"id": "v2"}}
  ]
})";

class OpFolder {
public:
    explicit OpFolder(const char* data = kOpData) {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("tarvik-op-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        std::filesystem::copy_file(built_program("op_standin"),
                                   dir_ / (std::string("op") + platform::executable_suffix()));
        write_data(data);
    }
    ~OpFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path data_file() const { return dir_ / "data.json"; }
    std::filesystem::path log_file() const { return dir_ / "runs.jsonl"; }

    void write_data(const std::string& text) const { std::ofstream(data_file(), std::ios::binary) << text; }

    // The same data with `misbehave` set for one command.
    void misbehave(const std::string& command, const std::string& how) const {
        JsonValue data = parse_json(kOpData);
        data.set("misbehave").set(command) = how;
        write_data(dump(data));
    }

    // A copy of the sidecar in this folder, so that it finds `op` beside itself.
    std::filesystem::path sidecar() const {
        const auto name = std::string("com.tarvik.1password") + platform::executable_suffix();
        const auto path = dir_ / name;
        if (!std::filesystem::exists(path)) std::filesystem::copy_file(built_program("com.tarvik.1password"), path);
        return path;
    }

    // One entry per run of `op`: its `args`, `token_in_env`, `connect_env`.
    std::vector<JsonValue> runs() const {
        std::ifstream in(log_file(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<JsonValue> out;
        for (const auto& line : output_lines(text))
            if (!line.empty()) out.push_back(parse_json(line));
        return out;
    }

private:
    std::filesystem::path dir_;
};

}  // namespace tarvikapp::testing
