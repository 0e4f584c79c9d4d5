// The records of the desktop application's terminal recordings, as the
// store reads them: one folder per terminal session under the store root
// (session.json and an append-only transcript.jsonl).
//
// The application writes these files while we read them, so every file is
// opened with read and write sharing, a transcript is read only up to the
// length it had when it was opened, and a line that is still being written
// fails to parse and is skipped. Nothing is cached: every call reads
// afresh.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace tarvikapp
