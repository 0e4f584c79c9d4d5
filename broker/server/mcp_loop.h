// The MCP server loop: lines in, one reply line out for each request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "broker/server/call_context.h"

namespace tarvikapp {

// Exit codes of the loop.
inline constexpr int kExitEndOfInput = 0;
inline constexpr int kExitMissingHandle = 2;
inline constexpr int kExitLineOverflow = 3;
inline constexpr int kExitWriteFailed = 4;
inline constexpr int kExitNoToken = 5;

// Where the loop reads and writes: standard input and output in the
// program, buffers in tests.
struct McpStreams {
    // Bytes read into the buffer; 0 or less at the end of input.
    std::function<std::int64_t(char* buffer, std::size_t size)> read;
    // False when the bytes could not all be written.
    std::function<bool(const char* data, std::size_t size)> write;
};

// Answers every line until the input ends (kExitEndOfInput), a line grows
// past the decoder's limit (kExitLineOverflow) or a write fails
// (kExitWriteFailed).
int run_mcp_loop(const McpStreams& streams, const CallContextSource& source);

// The program: checks the standard handles and the Broker token, then runs
// the loop on standard input and output with the environment's context.
std::int32_t run_broker_mcp_helper();

}  // namespace tarvikapp
