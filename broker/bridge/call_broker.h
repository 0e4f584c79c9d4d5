// Turns a QueryToolCall into one Broker request and exchanges it.
#pragma once

#include <cstdint>
#include <string>

#include "broker/bridge/query_tool_call.h"
#include "core/utf.h"

namespace tarvikapp {

inline constexpr std::uint32_t kBrokerTimeLimitMs = 120000;

// The reply line, a transport failure object, or "" (unreachable Broker).
std::string call_broker(const WideString& pipe_name, const std::string& token, const QueryToolCall& call,
                        std::uint32_t io_time_limit_ms);

}  // namespace tarvikapp
