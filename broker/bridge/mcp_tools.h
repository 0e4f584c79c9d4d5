// tarvik_mcp and tarvik_mcp_file_upload: a tool of an MCP connection that
// the desktop application manages, invoked through the Broker. The Broker
// owns authentication, policy, approval and (for uploads) the signed upload
// address; its answer carries the connector's tool result.
#pragma once

#include <cstddef>
#include <string>

#include "broker/bridge/broker_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

inline constexpr std::size_t kMaxMcpAliasBytes = 128;
inline constexpr std::size_t kMaxMcpToolBytes = 256;
inline constexpr std::size_t kMaxUploadPathBytes = 32768;
inline constexpr std::size_t kMaxContentTypeBytes = 256;

JsonValue tarvik_mcp_entry();
JsonValue tarvik_mcp_file_upload_entry();

// Each fills `request`; "" on success, else the error text.
std::string check_mcp_arguments(const JsonValue& arguments, McpRequest& request);
std::string check_file_upload_arguments(const JsonValue& arguments, McpRequest& request);

ToolResult handle_mcp_tool(const JsonValue& arguments, const BrokerCallable& broker);
ToolResult handle_mcp_file_upload(const JsonValue& arguments, const BrokerCallable& broker);

}  // namespace tarvikapp
