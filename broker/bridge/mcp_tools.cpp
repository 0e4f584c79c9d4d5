// The reply handling shared by tarvik_mcp and tarvik_mcp_file_upload.
#include "broker/bridge/mcp_tools.h"

#include "broker/bridge/broker_answer.h"
#include "broker/bridge/forwarded_texts.h"

namespace tarvikapp {

namespace {

using ArgumentCheck = std::string (*)(const JsonValue&, McpRequest&);

ToolResult call_mcp(ArgumentCheck check, const JsonValue& arguments, const BrokerCallable& broker) {
    McpRequest request;
    const std::string error = check(arguments, request);
    if (!error.empty()) return ToolResult::text(rejected_call_text(error), true);

    const BrokerAnswer answer = ask_broker(broker, request);
    if (answer.empty()) return ToolResult::text(kBrokerUnreachableText, true);
    JsonValue reply = answer.object();
    if (!reply.is_object()) return ToolResult::text("Tarvik received a malformed MCP broker response.", true);
    if (!reply.get("ok").as_bool(false)) return ToolResult::structured(std::move(reply));

    // The Broker puts the connector's complete tool result here. Anything
    // but an object would be written as the JSON-RPC result itself, which
    // clients reject as a protocol error, so the agent would never see what
    // happened: show it the whole reply as a failed call instead.
    const JsonValue& result = reply.get("result");
    if (!result.is_object()) return ToolResult::structured_failed(std::move(reply));
    return ToolResult::passthrough(result);
}

}  // namespace

ToolResult handle_mcp_tool(const JsonValue& arguments, const BrokerCallable& broker) {
    return call_mcp(check_mcp_arguments, arguments, broker);
}

ToolResult handle_mcp_file_upload(const JsonValue& arguments, const BrokerCallable& broker) {
    return call_mcp(check_file_upload_arguments, arguments, broker);
}

}  // namespace tarvikapp
