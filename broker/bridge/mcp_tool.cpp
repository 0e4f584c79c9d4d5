// tarvik_mcp: catalogue entry and argument check.
#include "broker/bridge/mcp_tools.h"

namespace tarvikapp {

JsonValue tarvik_mcp_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("connection_alias").set("type") = "string";
    properties.set("tool_name").set("type") = "string";
    JsonValue& args = properties.set("arguments");
    args.set("type") = "object";
    args.set("description") = "Arguments matching the selected MCP tool schema.";

    JsonValue entry = JsonValue::object();
    entry.set("name") = "tarvik_mcp";
    entry.set("description") =
        "Invoke an enabled tool on a Tarvik-managed MCP connection. Use the configured connection alias and tool "
        "name. Tarvik owns authentication, project scope, policy, approval, and secret isolation for every "
        "provider. To refresh and inspect one exact connector schema, use tool_name __schema__ with arguments "
        "{tool_name: <name>}.";
    JsonValue& schema = entry.set("inputSchema");
    schema.set("type") = "object";
    schema.set("additionalProperties") = false;
    schema.set("properties") = std::move(properties);
    JsonValue& required = schema.set("required");
    for (const char* name : {"connection_alias", "tool_name", "arguments"})
        required.push(name);
    return entry;
}

std::string check_mcp_arguments(const JsonValue& arguments, QueryToolCall& call) {
    if (!arguments.is_object()) return "arguments must be an object";
    call.mcp_alias = arguments.get("connection_alias").as_string();
    call.mcp_tool = arguments.get("tool_name").as_string();
    call.mcp_arguments = arguments.get("arguments");
    if (call.mcp_alias.empty() || call.mcp_alias.size() > kMaxMcpAliasBytes) return "connection_alias is required";
    if (call.mcp_tool.empty() || call.mcp_tool.size() > kMaxMcpToolBytes) return "tool_name is required";
    if (!call.mcp_arguments.is_object()) return "arguments must be an object";
    // No operation label: the request's label stays empty.
    call.is_mcp = true;
    return {};
}

}  // namespace tarvikapp
