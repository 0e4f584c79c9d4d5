/*
 * Builds the layout of the per-user data folder as plain path text, then creates its directories
 * in a separate step. Everything hangs off one root: policy files, settings and plans sit under it
 * for all windows, while the other folders go under the window's folder. That folder falls back to
 * the root when the window id is not accepted.
 */
#include "broker/policy/app_data_paths.h"

#include "tarvik/platform/app_data.h"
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
    // With hex digits only, the id cannot hold a separator or dots, so it stays one folder name
    // under windows.
    for (char16_t c : window_id) {
        if (!is_hex_digit(c)) return data_root;
    }
    return join_path(join_path(data_root, u"windows"), window_id);
}

bool ensure_directory(const WideString& path) {
    return platform::create_directory_path(path);
}

AppDataPaths app_data_paths(const WideString& base, const WideString& window_id) {
    AppDataPaths p;
    if (base.empty()) return p;  // every path empty: the files read as absent
    p.data_root = join_path(base, u"TarvikApp");
    // For an id such as "abc" this equals data_root, so workspace_dir becomes TarvikApp/workspace,
    // shared by every window without an accepted id.
    p.window_dir = window_data_dir(p.data_root, window_id);
    p.codex_home_dir = join_path(p.window_dir, u"codex-home");
    p.workspace_dir = join_path(p.window_dir, u"workspace");
    p.project_data_dir = join_path(p.data_root, u".tarvik");
    p.plans_dir = join_path(p.project_data_dir, u"plans");
    p.managed_policy_file = join_path(p.data_root, u"managed_policy.json");
    p.local_policy_file = join_path(p.data_root, u"local_policy.json");
    p.safeguard_settings_file = join_path(p.data_root, u"secret_safeguard.json");
    p.recovery_dir = join_path(p.window_dir, u"recovery");
    p.attachments_dir = join_path(p.window_dir, u"attachments");
    return p;
}

void make_app_data_directories(const platform::Host& host, const AppDataPaths& p) {
    // With an empty plans_dir, join_path would return bare "draft", a folder relative to the
    // current directory.
    if (p.data_root.empty()) return;
    const WideString* const dirs[] = {&p.data_root,    &p.window_dir,      &p.codex_home_dir,   &p.workspace_dir,
                                      &p.recovery_dir, &p.attachments_dir, &p.project_data_dir, &p.plans_dir};
    // Parents come before their children, and a failed one does not stop the rest.
    for (const WideString* dir : dirs) {
        (void)host.make_directories(*dir);
    }
    for (const char16_t* state : {u"draft", u"backlog", u"in_queue", u"in_progress", u"done"}) {
        (void)host.make_directories(join_path(p.plans_dir, state));
    }
}

}  // namespace tarvikapp
