// handle_mcp_line: one line from the agent in, at most one reply out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "broker/server/call_context.h"
#include "core/call_control.h"
#include "core/json_value.h"

namespace tarvikapp {

// The answer to a line whose handling ran out of memory (JSON-RPC "internal
// error"); the id is null when the request could not even be read.
inline constexpr int kOutOfMemoryCode = -32603;
inline constexpr const char* kOutOfMemoryMessage = "out of memory";
// That answer for a null id as one ready line, for when not even building
// the reply succeeded.
inline constexpr std::string_view kOutOfMemoryLine =
    "{\"error\":{\"code\":-32603,\"message\":\"out of memory\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n";
// A tool that failed in a way it has no answer of its own for.
inline constexpr const char* kInternalErrorMessage = "internal error";

// A line from the agent, parsed once and sorted by what becomes of it.
struct McpMessage {
    enum class Kind {
        Answered,  // answered at once: `reply`, or nothing to write
        ToolCall,  // a tools/call request, to run in turn: `id`, `params`
        Cancel,    // notifications/cancelled: `id` is the request to stop
    };
    Kind kind = Kind::Answered;
    std::optional<std::string> reply;
    JsonValue id;
    JsonValue params;
};

McpMessage read_mcp_message(std::string_view line, const CallContextSource& source);

// The reply to a tools/call, its tool given `control` for every part of
// the context it asks for.
std::string answer_tool_call(const JsonValue& id, const JsonValue& params, const CallContextSource& source,
                             CallControl& control);

// The whole of one line: a tools/call runs here and now, with a control
// that nobody cancels.
std::optional<std::string> handle_mcp_line(std::string_view line, const CallContextSource& source);

}  // namespace tarvikapp
