// The argument check shared by tarvik_query and tarvik_ssh.
#pragma once

#include <cstddef>
#include <string>

#include "broker/bridge/query_tool_call.h"
#include "core/json_value.h"

namespace tarvikapp {

inline constexpr std::size_t kMaxJobIdBytes = 128;
inline constexpr std::size_t kMaxSqlBytes = 65536;

// Fills `call` from `arguments`; "" on success, else the error text. A
// non-empty job_id makes the call a job poll and nothing else is read.
std::string check_query_arguments(const JsonValue& arguments, QueryToolCall& call);

}  // namespace tarvikapp
