// tarvik_query and tarvik_ssh: checked arguments in, one Broker call,
// a shaped text with guidance for the agent out.
#pragma once

#include "broker/bridge/broker_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue tarvik_query_entry();
JsonValue tarvik_ssh_entry();

ToolResult handle_query_tool(const JsonValue& arguments, const BrokerCallable& broker);
ToolResult handle_ssh_tool(const JsonValue& arguments, const BrokerCallable& broker);

}  // namespace tarvikapp
