// The MCP methods tarvik-broker serves, and the routing of tools/call by
// tool name alone. Routing never consults the catalogue, so a tool the
// short catalogue leaves out still runs when called by name.
#include "broker/mcp/dispatcher.h"

#include "broker/bridge/query_tools.h"
#include "broker/core/json_value.h"
#include "broker/mcp/catalog.h"
#include "broker/mcp/results.h"
#include "broker/mcp/rpc.h"
#include "broker/workspace/local_dispatch.h"

namespace tarvikapp {

namespace {

// Tools answered inside the program. The terminal and Memory tools join
// this set when they are built; until then they are unknown tools.
bool is_local_tool(const std::string& name) {
    return name == "workspace_search" || name == "workspace_find_files" || name == "workspace_read_file";
}

JsonValue initialize_result() {
    JsonValue r = JsonValue::object();
    r.set("capabilities").set("tools") = JsonValue::object();
    r.set("protocolVersion") = "2024-11-05";
    JsonValue& info = r.set("serverInfo");
    info.set("name") = "tarvik-query-broker";
    info.set("version") = "1";
    return r;
}

std::string route_tool_call(const JsonValue& id, const JsonValue& params, const BrokerCallable& broker) {
    const std::string name = params.get("name").as_string();
    const JsonValue& arguments = params.get("arguments");
    if (is_local_tool(name)) return structured_result(id, dispatch_local_tool(name, arguments, load_project_scope()));
    if (name == "tarvik_query" || name == "tarvik_ssh") return handle_query_tool(id, name, arguments, broker);
    return rpc_error(id, -32602, "unknown tool");
}

}  // namespace

std::optional<std::string> handle_mcp_line(std::string_view line, const BrokerCallable& broker) {
    std::string error;
    const JsonValue request = parse_json(line, &error);
    if (!error.empty() || !request.is_object()) return rpc_error(json_null(), -32700, "parse error");

    const std::string method = request.get("method").as_string();
    const JsonValue& id = request.get("id");
    if (method.empty() || id.is_null()) return std::nullopt;

    if (method == "initialize") return rpc_result(id, initialize_result());
    if (method == "ping") return rpc_result(id, JsonValue::object());
    if (method == "tools/list") {
        JsonValue r = JsonValue::object();
        r.set("tools") = build_tool_list();
        return rpc_result(id, std::move(r));
    }
    if (method == "tools/call") return route_tool_call(id, request.get("params"), broker);
    return rpc_error(id, -32601, "method not found");
}

}  // namespace tarvikapp
