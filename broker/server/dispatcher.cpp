// The MCP methods tarvik-broker serves, and the routing of tools/call by
// tool name alone through the tool table. Routing ignores the workspace-only
// listing, so a tool the short catalogue leaves out still runs by name.
// This is the one place a tool's answer becomes a reply line, and the one
// place a tool's exception is caught.
#include "broker/server/dispatcher.h"

#include <new>

#include "broker/protocol/tool_result.h"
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

std::string route_tool_call(const JsonValue& id, const JsonValue& params, const CallContextSource& source) {
    const std::string name = params.get("name").as_string();
    const JsonValue& arguments = params.get("arguments");
    const ToolRow* row = find_tool(name);
    if (row == nullptr) return rpc_error(id, -32602, "unknown tool");
    ToolResult result = ToolResult::text({}, true);
    // Nobody cancels a call yet: each gets a control of its own all the same,
    // so its parts and waits already carry the one they will be given.
    CallControl control;
    try {
        result = row->handler(ToolCall{arguments, source, control});
    } catch (const std::bad_alloc&) {
        // What the call built is released by now, so its own answer may fit.
        if (row->failure == nullptr) return rpc_error(id, kOutOfMemoryCode, kOutOfMemoryMessage);
        result = row->failure();
    } catch (...) {
        if (row->failure == nullptr) return rpc_error(id, kOutOfMemoryCode, kInternalErrorMessage);
        result = row->failure();
    }
    return tool_reply(id, std::move(result));
}

}  // namespace

std::optional<std::string> handle_mcp_line(std::string_view line, const CallContextSource& source) {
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
            r.set("tools") = tool_list(source.workspace_only());
            return rpc_result(id, std::move(r));
        }
        if (method == "tools/call") return route_tool_call(id, request.get("params"), source);
        return rpc_error(id, -32601, "method not found");
    } catch (const std::bad_alloc&) {
        return rpc_error(id, kOutOfMemoryCode, kOutOfMemoryMessage);
    }
}

}  // namespace tarvikapp
