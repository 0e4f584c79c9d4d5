// The MCP methods tarvik-broker serves, and the routing of tools/call by
// tool name alone through the tool table. Routing ignores the workspace-only
// listing, so a tool the short catalogue leaves out still runs by name.
// This is the one place a tool's answer becomes a reply line, and the one
// place a tool's exception is caught.
#include "broker/server/dispatcher.h"

#include <new>

#include "broker/protocol/rpc.h"
#include "broker/protocol/tool_result.h"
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

}  // namespace

std::string answer_tool_call(const JsonValue& id, const JsonValue& params, const CallContextSource& source,
                             CallControl& control) {
    try {
        const std::string name = params.get("name").as_string();
        const JsonValue& arguments = params.get("arguments");
        const ToolRow* row = find_tool(name);
        if (row == nullptr) return rpc_error(id, -32602, "unknown tool");
        ToolResult result = ToolResult::text({}, true);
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
    } catch (const std::bad_alloc&) {
        return rpc_error(id, kOutOfMemoryCode, kOutOfMemoryMessage);
    }
}

McpMessage read_mcp_message(std::string_view line, const CallContextSource& source) {
    // Running out of memory on one line answers that line and nothing more:
    // by the time the handler below sees it, what the line had built is
    // released again. The id is known once the request was read.
    McpMessage message;
    JsonValue id;
    try {
        std::string error;
        JsonValue request = parse_json(line, &error);
        if (!error.empty() || !request.is_object()) {
            message.reply = rpc_error(json_null(), -32700, "parse error");
            return message;
        }

        const std::string method = request.get("method").as_string();
        if (method.empty()) return message;
        if (request.get("id").is_null()) {
            // A notification is never answered; a cancellation names the
            // request it stops.
            if (method == "notifications/cancelled") {
                const JsonValue& target = request.get("params").get("requestId");
                if (!target.is_null()) {
                    message.kind = McpMessage::Kind::Cancel;
                    message.id = target;
                }
            }
            return message;
        }
        id = request.get("id");

        if (method == "tools/call") {
            message.kind = McpMessage::Kind::ToolCall;
            message.id = std::move(id);
            if (request.contains("params")) message.params = std::move(request.set("params"));
            return message;
        }
        if (method == "initialize") {
            message.reply = rpc_result(id, initialize_result());
        } else if (method == "ping") {
            message.reply = rpc_result(id, JsonValue::object());
        } else if (method == "tools/list") {
            JsonValue r = JsonValue::object();
            r.set("tools") = tool_list(source.workspace_only());
            message.reply = rpc_result(id, std::move(r));
        } else {
            message.reply = rpc_error(id, -32601, "method not found");
        }
        return message;
    } catch (const std::bad_alloc&) {
        McpMessage failed;
        failed.reply = rpc_error(id, kOutOfMemoryCode, kOutOfMemoryMessage);
        return failed;
    }
}

std::optional<std::string> handle_mcp_line(std::string_view line, const CallContextSource& source) {
    McpMessage message = read_mcp_message(line, source);
    if (message.kind != McpMessage::Kind::ToolCall) return std::move(message.reply);
    CallControl control;
    return answer_tool_call(message.id, message.params, source, control);
}

}  // namespace tarvikapp
