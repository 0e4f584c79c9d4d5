// The MCP methods tarvik-broker serves, and the routing of tools/call by
// tool name alone through the tool table. Routing ignores the workspace-only
// listing, so a tool the short catalogue leaves out still runs by name.
#include "broker/server/dispatcher.h"

#include <new>

#include "broker/protocol/results.h"
#include "broker/protocol/rpc.h"
#include "broker/server/catalog.h"
#include "broker/server/tool_table.h"
#include "core/json_value.h"

namespace tarvikapp {

namespace {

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
    const ToolRow* row = find_tool(name);
    if (row == nullptr) return rpc_error(id, -32602, "unknown tool");
    if (row->local != nullptr) return structured_result(id, row->local(name, arguments, load_project_scope()));
    return row->forwarded(id, name, arguments, broker);
}

}  // namespace

std::optional<std::string> handle_mcp_line(std::string_view line, const BrokerCallable& broker) {
    // Running out of memory on one line answers that line and nothing more:
    // by the time the handler below sees it, what the line had built is
    // released again. The id is known once the request was read.
    JsonValue id;
    try {
        std::string error;
        const JsonValue request = parse_json(line, &error);
        if (!error.empty() || !request.is_object()) return rpc_error(json_null(), -32700, "parse error");

        const std::string method = request.get("method").as_string();
        if (method.empty() || request.get("id").is_null()) return std::nullopt;
        id = request.get("id");

        if (method == "initialize") return rpc_result(id, initialize_result());
        if (method == "ping") return rpc_result(id, JsonValue::object());
        if (method == "tools/list") {
            JsonValue r = JsonValue::object();
            r.set("tools") = build_tool_list();
            return rpc_result(id, std::move(r));
        }
        if (method == "tools/call") return route_tool_call(id, request.get("params"), broker);
        return rpc_error(id, -32601, "method not found");
    } catch (const std::bad_alloc&) {
        return rpc_error(id, kOutOfMemoryCode, kOutOfMemoryMessage);
    }
}

}  // namespace tarvikapp
