// The MCP server loop on standard input and output.
#pragma once

#include <cstdint>

namespace tarvikapp {

// Exit codes of the loop.
inline constexpr int kExitEndOfInput = 0;
inline constexpr int kExitMissingHandle = 2;
inline constexpr int kExitLineOverflow = 3;
inline constexpr int kExitWriteFailed = 4;
inline constexpr int kExitNoToken = 5;

std::int32_t run_broker_mcp_helper();

}  // namespace tarvikapp
