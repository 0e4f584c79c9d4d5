// The desktop application's per-user data folder, as far as the broker
// touches it: the folder itself, the per-window folder chosen by
// TARVIK_WINDOW_ID, the directories under them, and the three files the
// broker reads (both policy files and the Safe Guard settings).
//
// A value lives for one operation. Every construction looks the folder up
// again, reads the window id again and makes sure the directories exist,
// so nothing here is cached between calls.
#pragma once

#include <cstdint>
#include <string>

#include "core/utf.h"
#include "tarvik/platform/app_data.h"

namespace tarvikapp {

struct AppDataPaths {
    // Fills the fields and creates the directories; never fails. Without a
    // known local application data folder every field stays empty and
    // nothing is created: the layout is never taken relative to the
    // current directory, which is usually the agent's checkout and could
    // otherwise plant a permissive policy.
    AppDataPaths();

    WideString data_root;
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

// The whole file when it opens, holds 1 to `cap` bytes and one read
// delivers it; otherwise empty. `status` (when given) tells a missing or
// empty file from one that exists but could not be read in full.
std::string read_small_file(const WideString& path, std::uint64_t cap, platform::CappedReadStatus* status = nullptr);

// Caps of the callers: the policy files and the Safe Guard settings file.
inline constexpr std::uint64_t kPolicyFileCap = 8388608;
inline constexpr std::uint64_t kSafeGuardSettingsCap = 1048576;

}  // namespace tarvikapp
