// handle_mcp_line: one line from the agent in, at most one reply out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "broker/bridge/query_tool_call.h"

namespace tarvikapp {

std::optional<std::string> handle_mcp_line(std::string_view line, const BrokerCallable& broker);

}  // namespace tarvikapp
