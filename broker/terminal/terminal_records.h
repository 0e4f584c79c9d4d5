// The read side of the terminal recordings that the desktop application
// keeps: one folder per terminal session under the store root (session.json
// and an append-only transcript.jsonl), plus the visible-terminal context
// and the retention setting beside the store root.
//
// The application writes these files while we read them, so every file is
// opened with read and write sharing, a transcript is read only up to the
// length it had when it was opened, and a line that is still being written
// fails to parse and is skipped. Nothing here is cached: every call reads
// afresh. The only change ever made is the deletion of expired closed
// sessions while listing with pruning on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/utf.h"

namespace tarvikapp {

struct TerminalSession {
    std::string id;  // terminalSessionId, or the folder name (UTF-8)
    std::string name;
    std::string shell;
    std::string cwd;
    std::string created;
    std::string last_activity;  // created when empty
    bool closed = false;
    std::int64_t transcript_bytes = -1;  // -1: no readable transcript.jsonl
    // The folder the session was found in. Its transcript is read from
    // here and never from a path built from `id`, which comes from the
    // file's content and may name another folder.
    WideString folder;
};

struct TranscriptEvent {
    std::string timestamp;
    std::string type;
    std::string origin;
    std::string content;
    std::string cwd;
    std::string command_id;
    std::string agent_id;
    std::string job_id;
    std::int32_t exit_code = -1;
    bool has_exit_code = false;
};

// The store root: LOCALAPPDATA, else the user's local application data
// folder, then TarvikApp\terminal-sessions. Empty when neither is known:
// the store is then absent, never taken relative to the current directory.
WideString terminal_sessions_root();

// The context file's object while the application that wrote it runs;
// Null when it is missing, malformed, without a process id, or stale.
JsonValue read_terminal_context();

// Days to keep closed sessions, 0 (keep all) to 3650; 30 by default.
int read_retention_days();

// Every session folder, newest activity first (sessions with equal
// activity in folder-name order). With `prune`, closed sessions whose last
// activity is older than the retention period are deleted instead of
// listed. Entries whose status cannot be read are skipped.
std::vector<TerminalSession> list_sessions(bool prune);

TerminalSession read_session(const WideString& folder);
JsonValue session_to_json(const TerminalSession& session);

// The session's transcript file.
WideString transcript_path(const TerminalSession& session);

// Events in file order with exit codes propagated. A non-zero `tail` reads
// only the last `tail` bytes, dropping the first (partial) line of them.
std::vector<TranscriptEvent> read_transcript(const WideString& path, std::uint64_t tail);

// The newest events of a transcript, read backwards from its end until
// `enough` (given the events found so far, newest first) says the answer
// can no longer change, or the start is reached. Returned in file order,
// exit codes propagated: since propagation only looks forward, the result
// is exactly the matching suffix of read_transcript(path, 0).
std::vector<TranscriptEvent> read_transcript_newest(
    const WideString& path, const std::function<bool(const std::vector<TranscriptEvent>& newest_first)>& enough);

TranscriptEvent parse_event(const JsonValue& line);
void propagate_exit_codes(std::vector<TranscriptEvent>& events);
JsonValue event_to_json(const TranscriptEvent& event, std::size_t content_limit);

const TerminalSession* find_session_by_id(const std::vector<TerminalSession>& sessions, const std::string& id);
std::vector<const TerminalSession*> find_sessions_by_name(const std::vector<TerminalSession>& sessions,
                                                          const std::string& name);

}  // namespace tarvikapp
