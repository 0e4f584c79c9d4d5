// tarvik_query and tarvik_ssh: checked arguments in, one Broker call,
// a shaped text with guidance for the agent out.
#pragma once

#include <string>

#include "broker/bridge/query_tool_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue tarvik_query_entry();
JsonValue tarvik_ssh_entry();

ToolResult handle_query_tool(const std::string& name, const JsonValue& arguments,
                              const BrokerCallable& broker);

}  // namespace tarvikapp
