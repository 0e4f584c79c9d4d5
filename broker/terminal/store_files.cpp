// Where the store lives, and the two files beside it: the visible-terminal
// context and the retention setting.
#include <cstdint>

#include "broker/terminal/shared_json_file.h"
#include "broker/terminal/transcript_store.h"
#include "tarvik/platform/app_data.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/process_liveness.h"

namespace tarvikapp {

namespace {

constexpr std::size_t kLocalAppDataUnits = 260;
constexpr int kDefaultRetentionDays = 30;
constexpr std::uint64_t kMaxRetentionDays = 3650;

// The TarvikApp folder that holds the store root and the two files.
WideString application_folder() {
    WideString base = utf8_to_wide(platform::env_fixed("LOCALAPPDATA", kLocalAppDataUnits));
    // Without the variable, the same folder the rest of the application
    // data uses. Never the current directory: pruning deletes folders, and
    // agents start this program inside their project checkouts.
    if (base.empty()) base = platform::local_app_data_folder();
    if (base.empty()) return {};
    return platform::append_path(base, u"TarvikApp");
}

}  // namespace

WideString terminal_sessions_root() {
    const WideString app = application_folder();
    return app.empty() ? WideString() : platform::append_path(app, u"terminal-sessions");
}

JsonValue read_terminal_context() {
    const WideString app = application_folder();
    if (app.empty()) return JsonValue();
    JsonValue context = read_shared_json_file(platform::append_path(app, u"terminal-context.json"));
    if (!context.is_object()) return JsonValue();
    const auto pid = static_cast<std::uint32_t>(context.get("processId").as_int64(0));
    // A file left behind by an application that has exited describes no
    // terminal anyone is looking at.
    if (pid == 0 || !platform::process_running(pid)) return JsonValue();
    return context;
}

int read_retention_days() {
    const WideString app = application_folder();
    if (app.empty()) return kDefaultRetentionDays;
    const JsonValue settings = read_shared_json_file(platform::append_path(app, u"terminal-retention.json"));
    if (!settings.is_object()) return kDefaultRetentionDays;
    const std::int64_t days = settings.get("keepDays").as_int64(kDefaultRetentionDays);
    // Negative values read as huge unsigned ones and fall back too.
    if (static_cast<std::uint64_t>(days) > kMaxRetentionDays) return kDefaultRetentionDays;
    return static_cast<int>(days);
}

}  // namespace tarvikapp
