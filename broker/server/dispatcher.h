// handle_mcp_line: one line from the agent in, at most one reply out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "broker/server/call_context.h"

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

std::optional<std::string> handle_mcp_line(std::string_view line, const CallContextSource& source);

}  // namespace tarvikapp
