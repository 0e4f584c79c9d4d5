/*
 * Looks up one earlier operation by its id and hands the Broker's record of it to the agent. The
 * handler rejects an empty id, asks the Broker once, and then returns either the reply object as
 * it came or a substitute built by malformed_status. Both of these are structured results, so the
 * agent can read the same kind of members in either case.
 */
#include "broker/bridge/operation_status.h"

#include "broker/bridge/broker_answer.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

namespace {

// An unreadable answer may hide an operation that did start: say so, and
// that asking again is safe.
JsonValue malformed_status(const std::string& operation_id) {
    JsonValue v = JsonValue::object();
    v.set("ok") = false;
    v.set("status") = "upstream_error";
    v.set("error_code") = "MALFORMED_OPERATION_STATUS";
    v.set("message") = "Tarvik returned malformed operation status.";
    // The id is repeated so that the agent can ask again from this answer alone.
    v.set("operation_id") = operation_id;
    // The two flags speak of different things: retryable of this status request, may_have_started
    // of the operation it asked about.
    v.set("retryable") = true;
    v.set("may_have_started") = true;
    return v;
}

}  // namespace

JsonValue tarvik_operation_status_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("operation_id") =
        string_property("Operation ID returned with APPROVAL_PENDING or a transport result");

    JsonValue entry = object_tool("tarvik_operation_status",
                                  "Retrieve the retained state and filtered result of one Tarvik operation by "
                                  "operation_id. This never reruns the operation.",
                                  std::move(properties), {"operation_id"});
    read_only_annotations(entry);
    return entry;
}

ToolResult handle_operation_status(const JsonValue& arguments, const BrokerCallable& broker) {
    const std::string operation_id = arguments.get("operation_id").as_string();
    // Checked before the Broker is asked, since an empty id names no operation.
    if (operation_id.empty()) return ToolResult::text("operation_id is required.", true);

    const BrokerAnswer answer = ask_broker(broker, OperationStatusRequest{operation_id});
    if (answer.empty()) return ToolResult::text("Tarvik could not retrieve that operation.", true);
    JsonValue reply = answer.object();
    // Any object passes, including one that reports a failed operation. A list, a bare string or
    // text that does not parse gets the substitute.
    if (!reply.is_object()) return ToolResult::structured(malformed_status(operation_id));
    return ToolResult::structured(std::move(reply));
}

}  // namespace tarvikapp
