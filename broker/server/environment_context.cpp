#include "broker/server/environment_context.h"

#include "tarvik/platform/app_data.h"
#include "tarvik/platform/env.h"

namespace tarvikapp {

namespace {

// Longest values read, terminator included: a longer value reads as empty.
constexpr std::size_t kWorkspaceOnlyUnits = 8;
constexpr std::size_t kWindowIdUnits = 64;
constexpr std::size_t kLocalAppDataUnits = 260;

// The folder of the terminal recordings: LOCALAPPDATA, else the folder the
// rest of the application data uses. Never the current directory: pruning
// deletes folders, and agents start this program inside their checkouts.
WideString recordings_app_folder(const WideString& known_folder) {
    WideString base = utf8_to_wide(platform::env_fixed("LOCALAPPDATA", kLocalAppDataUnits));
    if (base.empty()) base = known_folder;
    if (base.empty()) return {};
    return platform::append_path(base, u"TarvikApp");
}

// Where git keeps the user's configuration: the home folder (HOME, else
// USERPROFILE, as git finds it) and XDG_CONFIG_HOME.
GitUserFiles git_user_files() {
    GitUserFiles user;
    auto home = platform::env_value("HOME");
    if (!home || home->empty()) home = platform::env_value("USERPROFILE");
    if (home) user.home = utf8_to_wide(*home);
    if (auto xdg = platform::env_value("XDG_CONFIG_HOME")) user.xdg_config_home = utf8_to_wide(*xdg);
    return user;
}

}  // namespace

bool workspace_only_value(std::string_view value) {
    return !value.empty() && value[0] == '1';
}

bool EnvironmentContextSource::workspace_only() const {
    return workspace_only_value(platform::env_fixed("TARVIK_WORKSPACE_ONLY", kWorkspaceOnlyUnits));
}

WorkspaceContext EnvironmentContextSource::workspace(CallControl& control) const {
    WorkspaceContext context;
    context.scope = load_project_scope(host_, platform::env_value("TARVIK_WORKSPACE_SCOPE_FILE"),
                                       platform::env_value("TARVIK_WORKSPACE_ROOTS"));
    context.git_user = git_user_files();
    context.host = &host_;
    context.control = &control;
    return context;
}

TerminalContext EnvironmentContextSource::terminal(CallControl& control) const {
    TerminalContext context;
    context.host = &host_;
    context.control = &control;
    const WideString known_folder = platform::local_app_data_folder();
    context.app_folder = recordings_app_folder(known_folder);
    context.data = app_data_paths(known_folder, utf8_to_wide(platform::env_fixed("TARVIK_WINDOW_ID", kWindowIdUnits)));
    return context;
}

BridgeSearch EnvironmentContextSource::memory(CallControl& control) const {
    BridgeSearch search;
    search.host = &host_;
    search.control = &control;
    search.remembered = &bridge_launches_;
    return search;
}

BrokerCallable EnvironmentContextSource::broker(CallControl& control) const {
    return [this, &control](const BrokerRequest& request) { return broker_(request, control); };
}

}  // namespace tarvikapp
