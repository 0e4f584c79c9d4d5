// Where the store lives, and the two files beside it: the visible-terminal
// context and the retention setting.
#include "broker/terminal/store_files.h"

#include <cstdint>

#include "broker/terminal/shared_json_file.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

namespace {

constexpr int kDefaultRetentionDays = 30;
constexpr std::uint64_t kMaxRetentionDays = 3650;

}  // namespace

WideString terminal_sessions_root(const TerminalContext& context) {
    return context.app_folder.empty() ? WideString() : platform::append_path(context.app_folder, u"terminal-sessions");
}

JsonValue read_terminal_context(const TerminalContext& context) {
    if (context.app_folder.empty()) return JsonValue();
    JsonValue value =
        read_shared_json_file(*context.host, platform::append_path(context.app_folder, u"terminal-context.json"));
    if (!value.is_object()) return JsonValue();
    const auto pid = static_cast<std::uint32_t>(value.get("processId").as_int64(0));
    // A file left behind by an application that has exited describes no
    // terminal anyone is looking at.
    if (pid == 0 || !context.host->process_running(pid)) return JsonValue();
    return value;
}

int read_retention_days(const TerminalContext& context) {
    if (context.app_folder.empty()) return kDefaultRetentionDays;
    const JsonValue settings =
        read_shared_json_file(*context.host, platform::append_path(context.app_folder, u"terminal-retention.json"));
    if (!settings.is_object()) return kDefaultRetentionDays;
    const std::int64_t days = settings.get("keepDays").as_int64(kDefaultRetentionDays);
    // Negative values read as huge unsigned ones and fall back too.
    if (static_cast<std::uint64_t>(days) > kMaxRetentionDays) return kDefaultRetentionDays;
    return static_cast<int>(days);
}

}  // namespace tarvikapp
