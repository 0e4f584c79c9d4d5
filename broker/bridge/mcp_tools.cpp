// The handler shared by tarvik_mcp and tarvik_mcp_file_upload.
#include "broker/bridge/mcp_tools.h"

#include "broker/bridge/forwarded_texts.h"
#include "broker/protocol/tool_result.h"

namespace tarvikapp {

ToolResult handle_mcp_tool(const std::string& name, const JsonValue& arguments,
                            const BrokerCallable& broker) {
    QueryToolCall call;
    const std::string error = name == "tarvik_mcp_file_upload" ? check_file_upload_arguments(arguments, call)
                                                               : check_mcp_arguments(arguments, call);
    if (!error.empty()) return ToolResult::text(rejected_call_text(error), true);

    const std::string text = broker(call);
    if (text.empty()) return ToolResult::text(kBrokerUnreachableText, true);
    const JsonValue reply = parse_json(text);
    if (!reply.is_object()) return ToolResult::text("Tarvik received a malformed MCP broker response.", true);
    if (!reply.get("ok").as_bool(false)) return ToolResult::structured(reply);

    // The Broker puts the connector's complete tool result here. Anything
    // but an object would be written as the JSON-RPC result itself, which
    // clients reject as a protocol error, so the agent would never see what
    // happened: show it the whole reply as a failed call instead.
    const JsonValue& result = reply.get("result");
    if (!result.is_object()) return ToolResult::structured_failed(reply);
    return ToolResult::passthrough(result);
}

}  // namespace tarvikapp
