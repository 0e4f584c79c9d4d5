#include "broker/policy/app_data_paths.h"

#include "tarvik/platform/app_data.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

namespace {

bool is_hex_digit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

WideString join_path(const WideString& base, const WideString& child) {
    if (base.empty()) return child;
    WideString out = base;
    if (base.back() != u'\\' && base.back() != u'/') out += platform::path_conventions().separator;
    out += child;
    return out;
}

WideString window_data_dir(const WideString& data_root, const WideString& window_id) {
    if (window_id.size() != 32) return data_root;
    for (char16_t c : window_id) {
        if (!is_hex_digit(c)) return data_root;
    }
    return join_path(join_path(data_root, u"windows"), window_id);
}

bool ensure_directory(const WideString& path) {
    return platform::create_directory_path(path);
}

std::string read_small_file(const WideString& path, std::uint64_t cap, platform::CappedReadStatus* status) {
    return platform::read_file_capped(path, cap, status);
}

AppDataPaths::AppDataPaths() {
    const WideString base = platform::local_app_data_folder();
    if (base.empty()) return;  // every path empty: the files read as absent
    data_root = join_path(base, u"TarvikApp");
    // 64 units, terminator included: a longer id reads as empty.
    const WideString window_id = utf8_to_wide(platform::env_fixed("TARVIK_WINDOW_ID", 64));
    const WideString window_dir = window_data_dir(data_root, window_id);

    codex_home_dir = join_path(window_dir, u"codex-home");
    workspace_dir = join_path(window_dir, u"workspace");
    project_data_dir = join_path(data_root, u".tarvik");
    plans_dir = join_path(project_data_dir, u"plans");
    managed_policy_file = join_path(data_root, u"managed_policy.json");
    local_policy_file = join_path(data_root, u"local_policy.json");
    safeguard_settings_file = join_path(data_root, u"secret_safeguard.json");
    recovery_dir = join_path(window_dir, u"recovery");
    attachments_dir = join_path(window_dir, u"attachments");

    const WideString* const dirs[] = {&data_root,    &window_dir,      &codex_home_dir,   &workspace_dir,
                                      &recovery_dir, &attachments_dir, &project_data_dir, &plans_dir};
    for (const WideString* dir : dirs) {
        (void)ensure_directory(*dir);
    }
    for (const char16_t* state : {u"draft", u"backlog", u"in_queue", u"in_progress", u"done"}) {
        (void)ensure_directory(join_path(plans_dir, state));
    }
}

}  // namespace tarvikapp
