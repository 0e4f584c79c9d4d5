/*
 * Offers one tool that turns an agent's JSON arguments into an AwsRequest, sends it through the
 * broker callable and shapes the answer as text. The handler runs the argument check first, and a
 * non-empty error text ends the call before the broker is asked. The schema entry describes the
 * same fields to the agent, so it and the check have to change together.
 */
#include "broker/bridge/aws_tool.h"

#include <vector>

#include "broker/bridge/broker_answer.h"
#include "broker/bridge/forwarded_texts.h"
#include "broker/bridge/query_reply.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

namespace {

JsonValue string_schema() {
    JsonValue s = JsonValue::object();
    s.set("type") = "string";
    return s;
}

JsonValue string_array_schema() {
    JsonValue s = JsonValue::object();
    s.set("items") = string_schema();
    s.set("type") = "array";
    return s;
}

// Absent or null is an empty list; otherwise an array of at most 256
// elements, each read as text and 1 to 8192 bytes long.
bool read_bounded_strings(const JsonValue& value, std::vector<std::string>& out) {
    if (value.is_null()) return true;
    // The count is tested before any element is copied: 256 items pass, 257 are refused with `out`
    // untouched. A bad element later in the loop leaves the earlier ones in `out`, so callers must
    // drop it on false.
    if (!value.is_array() || value.size() > kMaxAwsListItems) return false;
    for (const JsonValue& element : value.elements()) {
        std::string text = element.as_string();
        if (text.empty() || text.size() > kMaxAwsItemBytes) return false;
        out.push_back(std::move(text));
    }
    return true;
}

}  // namespace

JsonValue tarvik_aws_entry() {
    JsonValue properties = JsonValue::object();
    for (const char* name : {"connection_alias", "region", "service", "action"})
        properties.set(name) = string_schema();
    properties.set("resources") = string_array_schema();
    properties.set("arguments") = string_array_schema();

    // The required names match the ones check_aws_arguments refuses when empty; region and the two
    // lists stay optional.
    return object_tool("tarvik_aws",
                       "Execute a structured AWS operation through a saved Tarvik AWS connection. Tarvik fixes "
                       "account/profile/region context, classifies risk, enforces policy and approvals, and never "
                       "exposes credentials.",
                       std::move(properties), {"connection_alias", "service", "action"});
}

std::string check_aws_arguments(const JsonValue& arguments, AwsRequest& request) {
    if (!arguments.is_object()) return "arguments must be an object";
    request.connection_alias = arguments.get("connection_alias").as_string();
    request.region = arguments.get("region").as_string();
    request.service = arguments.get("service").as_string();
    request.action = arguments.get("action").as_string();
    // An empty region is accepted and forwarded as it is.
    if (request.connection_alias.empty() || request.service.empty() || request.action.empty())
        return "connection_alias, service, and action are required";
    if (!read_bounded_strings(arguments.get("resources"), request.resources) ||
        !read_bounded_strings(arguments.get("arguments"), request.arguments))
        return "resources and arguments must be bounded string arrays";
    return {};
}

ToolResult handle_aws_tool(const JsonValue& arguments, const BrokerCallable& broker) {
    AwsRequest request;
    const std::string error = check_aws_arguments(arguments, request);
    if (!error.empty()) return ToolResult::text(rejected_call_text(error), true);

    const BrokerAnswer answer = ask_broker(broker, request);
    // Only an unreachable broker or an empty reply line stops here. A timeout or an oversized
    // reply is not empty, so its failure object goes through the shaping below.
    if (answer.empty()) return ToolResult::text(kBrokerUnreachableText, true);
    // The Broker answers AWS calls in the query vocabulary: the same
    // statuses, guidance and details object.
    const std::string text = shape_query_reply(answer.object());
    // The error flag is derived from the shaped text, so a change in that wording can change the
    // flag.
    return ToolResult::text(text, is_failure_text(text));
}

}  // namespace tarvikapp
