// The session folders of the store: listing them (and deleting expired
// closed sessions while listing with pruning on, the only change ever
// made), reading one session's metadata, and finding sessions by id or
// name.
#pragma once

#include <string>
#include <vector>

#include "broker/terminal/terminal_context.h"
#include "broker/terminal/terminal_records.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

// Every session folder, newest activity first (sessions with equal
// activity in folder-name order). With `prune`, closed sessions whose last
// activity is older than the retention period are deleted (through the
// context's host, never through a link) instead of listed. Entries whose status cannot
// be read are skipped.
std::vector<TerminalSession> list_sessions(const TerminalContext& context, bool prune);

TerminalSession read_session(const platform::FileSystem& files, const WideString& folder);
JsonValue session_to_json(const TerminalSession& session);

// The session's transcript file.
WideString transcript_path(const TerminalSession& session);

const TerminalSession* find_session_by_id(const std::vector<TerminalSession>& sessions, const std::string& id);
std::vector<const TerminalSession*> find_sessions_by_name(const std::vector<TerminalSession>& sessions,
                                                          const std::string& name);

}  // namespace tarvikapp
