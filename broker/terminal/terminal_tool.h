// tarvik_terminal: what happened in the user's terminals, read from the
// desktop application's recordings. Every call asks the policy first
// (nothing is read when it blocks or asks), and every piece of recorded
// text passes the secret detector before the agent sees it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "broker/terminal/terminal_context.h"
#include "broker/terminal/terminal_records.h"
#include "core/json_value.h"

namespace tarvikapp {

// The catalogue entry.
JsonValue terminal_tool_entry();

// The tool: the call's arguments in, one result object out ("ok" true
// only on success).
JsonValue terminal_tool(const JsonValue& arguments, const TerminalContext& context);

// The answer when a call failed unexpectedly (out of memory on a huge
// transcript, for instance).
JsonValue terminal_failure();

// {"ok": false, "agent_status", "error_code", "message"}.
JsonValue terminal_error(const std::string& agent_status, const std::string& error_code, const std::string& message);

// Appends `event` while fewer than `limit` events are selected.
void add_limited(std::vector<const TranscriptEvent*>& selected, const TranscriptEvent& event, std::size_t limit);

}  // namespace tarvikapp
