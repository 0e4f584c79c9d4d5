// tarvik_browser and tarvik_browser_control: user-shared browser tabs,
// inspected or driven through the desktop application's browser bridge.
// The arguments travel unchanged; only a random request id is added, and
// a screenshot in the answer becomes an image content item.
#pragma once

#include <string>

#include "broker/bridge/broker_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

enum class BrowserTool { Inspect, Control };

JsonValue browser_tool_entry(BrowserTool tool);
JsonValue tarvik_browser_entry();
JsonValue tarvik_browser_control_entry();

// 16 bytes from the system's preferred generator as 32 lowercase hex
// digits; "" when the generator fails.
std::string browser_request_id();

ToolResult handle_browser_tool(const JsonValue& arguments, const BrokerCallable& broker);
ToolResult handle_browser_control_tool(const JsonValue& arguments, const BrokerCallable& broker);

// The call with a given request id (the handlers pass a fresh one).
ToolResult call_browser_tool(BrowserTool tool, const JsonValue& arguments, const BrokerCallable& broker,
                             std::string request_id);

}  // namespace tarvikapp
