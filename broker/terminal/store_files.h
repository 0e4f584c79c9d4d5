// Where the store lives, and the two files beside it: the visible-terminal
// context and the retention setting. All three come from the call's
// context: its TarvikApp folder and its file system.
#pragma once

#include "broker/terminal/terminal_context.h"
#include "core/json_value.h"
#include "core/utf.h"

namespace tarvikapp {

// The store root: app_folder/terminal-sessions. Empty when the folder is
// unknown: the store is then absent, never taken relative to the current
// directory.
WideString terminal_sessions_root(const TerminalContext& context);

// The context file's object while the application that wrote it runs;
// Null when it is missing, malformed, without a process id, or stale.
JsonValue read_terminal_context(const TerminalContext& context);

// Days to keep closed sessions, 0 (keep all) to 3650; 30 by default.
int read_retention_days(const TerminalContext& context);

}  // namespace tarvikapp
