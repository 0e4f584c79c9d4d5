// tarvik_mcp: catalogue entry and argument check.
#include "broker/bridge/mcp_tools.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

// All three properties are required, so a connector tool that takes nothing is still called with
// "arguments": {}. The form of those inner arguments is left open, as it depends on the selected
// tool.
JsonValue tarvik_mcp_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("connection_alias").set("type") = "string";
    properties.set("tool_name").set("type") = "string";
    JsonValue& args = properties.set("arguments");
    args.set("type") = "object";
    args.set("description") = "Arguments matching the selected MCP tool schema.";

    return object_tool("tarvik_mcp",
                       "Invoke an enabled tool on a Tarvik-managed MCP connection. Use the configured connection alias "
                       "and tool name. Tarvik owns authentication, project scope, policy, approval, and secret "
                       "isolation for every provider. To refresh and inspect one exact connector schema, use "
                       "tool_name __schema__ with arguments {tool_name: <name>}.",
                       std::move(properties), {"connection_alias", "tool_name", "arguments"});
}

// Fills the request before checking it, so after an error it holds rejected values and must not be
// sent; call_mcp returns without using it.
std::string check_mcp_arguments(const JsonValue& arguments, McpRequest& request) {
    if (!arguments.is_object()) return "arguments must be an object";
    request.connection_alias = arguments.get("connection_alias").as_string();
    request.tool = arguments.get("tool_name").as_string();
    request.arguments = arguments.get("arguments");
    // An overlong alias shares the text of a missing one, and the limit itself is allowed: 128
    // bytes pass, 129 do not. The tool name below follows the same pattern with 256.
    if (request.connection_alias.empty() || request.connection_alias.size() > kMaxMcpAliasBytes)
        return "connection_alias is required";
    if (request.tool.empty() || request.tool.size() > kMaxMcpToolBytes) return "tool_name is required";
    // Refuses a missing member as well as a list or a string, while {} passes.
    if (!request.arguments.is_object()) return "arguments must be an object";
    return {};
}

}  // namespace tarvikapp
