// The desktop application's per-user data folder, as far as the broker
// touches it: the folder itself, the per-window folder chosen by
// TARVIK_WINDOW_ID, the directories under them, and the three files the
// broker reads (both policy files and the Safe Guard settings).
//
// The layout is paths only; making its directories is a step of its own.
// The server works it out for every call (nothing is cached between calls).
#pragma once

#include <cstdint>
#include <string>

#include "core/utf.h"
#include "tarvik/platform/host.h"

namespace tarvikapp {

struct AppDataPaths {
    WideString data_root;
    WideString window_dir;  // data_root/windows/<id>, or data_root
    WideString codex_home_dir;
    WideString workspace_dir;
    WideString project_data_dir;
    WideString plans_dir;
    WideString managed_policy_file;
    WideString local_policy_file;
    WideString safeguard_settings_file;
    WideString recovery_dir;
    WideString attachments_dir;
};

// The layout under the local application data folder `base`, for the
// desktop window `window_id` (TARVIK_WINDOW_ID, read by the server). Without a known base
// every field stays empty: the layout is never taken relative to the
// current directory, which is usually the agent's checkout and could
// otherwise plant a permissive policy.
AppDataPaths app_data_paths(const WideString& base, const WideString& window_id);

// Creates the layout's directories on `host`, ignoring failures; nothing
// when the layout is empty.
void make_app_data_directories(const platform::Host& host, const AppDataPaths& paths);

// base + child with one separator between them: none when base is empty or
// already ends in '\' or '/'. Nothing else is normalised.
WideString join_path(const WideString& base, const WideString& child);

// data_root/windows/<id> for an id of exactly 32 hexadecimal digits (case
// kept), else data_root itself.
WideString window_data_dir(const WideString& data_root, const WideString& window_id);

// Creates every directory along the full form of `path`, ignoring
// failures; true when `path` is an existing directory afterwards. An empty
// path is false and creates nothing.
bool ensure_directory(const WideString& path);

// Caps of the files' readers (read whole through FileSystem::read_capped):
// the policy files and the Safe Guard settings file.
inline constexpr std::uint64_t kPolicyFileCap = 8388608;
inline constexpr std::uint64_t kSafeGuardSettingsCap = 1048576;

}  // namespace tarvikapp
