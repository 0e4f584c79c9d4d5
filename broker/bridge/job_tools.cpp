/*
 * Turns the arguments of the job tools into Broker requests and judges the text that comes back.
 * Submit, cancel, resume and the capabilities list go through send_job_operation, which wraps
 * their arguments under a JobOperation; status has a request type of its own. Both routes meet in
 * send_job_request, which asks the Broker and sets the failure flag with job_reply_failed. The
 * reply is not parsed on the way.
 */
#include "broker/bridge/job_tools.h"

#include "broker/bridge/broker_answer.h"
#include "broker/bridge/forwarded_texts.h"

namespace tarvikapp {

namespace {

// job_id as text; jobId only when job_id is absent or not text-like (an
// empty job_id stays empty).
std::string job_id_of(const JsonValue& arguments) {
    // With {"job_id":null,"jobId":"j1"} the result is "j1"; with {"job_id":"","jobId":"j1"} it is
    // "".
    const JsonValue& job_id = arguments.get("job_id");
    if (job_id.is_null() || job_id.is_array() || job_id.is_object()) return arguments.get("jobId").as_string();
    return job_id.as_string();
}

// The reply text as the Broker wrote it. A transport failure is a failure
// whatever its text.
ToolResult send_job_request(const BrokerRequest& request, const BrokerCallable& broker) {
    const BrokerAnswer answer = ask_broker(broker, request);
    if (answer.empty()) return ToolResult::text("Tarvik could not be reached, so the job did not run.", true);
    std::string text = answer.text();
    // Must be worked out before the text is moved into the result on the next line.
    const bool failed = answer.transport_failed() || job_reply_failed(text);
    return ToolResult::text(std::move(text), failed);
}

ToolResult send_job_operation(JobOperation operation, JsonValue arguments, const BrokerCallable& broker) {
    return send_job_request(JobOperationRequest{operation, std::move(arguments)}, broker);
}

}  // namespace

// The Broker's replies are passed on as text, so the rule reads the text:
// a reply is judged as written, spacing included.
bool job_reply_failed(const std::string& reply) {
    // A match at any depth counts: {"ok":true,"steps":[{"ok":false}]} is reported as failed,
    // although the outer member is true.
    return reply.find("\"ok\":false") != std::string::npos || reply.find("\"ok\": false") != std::string::npos ||
           is_failure_text(reply);
}

ToolResult handle_job_submit(const JsonValue& arguments, const BrokerCallable& broker) {
    JsonValue request_arguments = JsonValue::object();
    const JsonValue& spec = arguments.get("spec");
    // An object in spec wins even when spec_json is given too. Otherwise the string is forwarded
    // unparsed, and is empty when neither was supplied, so it is the Broker that judges the
    // specification.
    if (spec.is_object()) {
        request_arguments.set("spec") = spec;
    } else {
        request_arguments.set("spec_json") = arguments.get("spec_json").as_string();
    }
    // An absent agent_mode is left out of the request. The "execute" fallback applies only to a
    // member that is present but does not read as a string.
    if (arguments.contains("agent_mode"))
        request_arguments.set("agent_mode") = arguments.get("agent_mode").as_string("execute");
    return send_job_operation(JobOperation::Submit, std::move(request_arguments), broker);
}

ToolResult handle_job_status(const JsonValue& arguments, const BrokerCallable& broker) {
    std::string job_id = job_id_of(arguments);
    // Stops here because a status request carries nothing but the id. The text begins with "Tarvik
    // ", as the other failure texts do.
    if (job_id.empty()) return ToolResult::text("Tarvik rejected the call: job_id is required.", true);
    return send_job_request(JobStatusRequest{std::move(job_id)}, broker);
}

ToolResult handle_job_cancel(const JsonValue& arguments, const BrokerCallable& broker) {
    JsonValue request_arguments = JsonValue::object();
    // The id is sent even when it is empty, which leaves the answer to the Broker.
    request_arguments.set("job_id") = job_id_of(arguments);
    return send_job_operation(JobOperation::Cancel, std::move(request_arguments), broker);
}

ToolResult handle_job_resume(const JsonValue& arguments, const BrokerCallable& broker) {
    JsonValue request_arguments = JsonValue::object();
    request_arguments.set("job_id") = job_id_of(arguments);
    // Approval is sent on every resume, as "" when the agent gave none, while credentials are sent
    // only when they are an object.
    request_arguments.set("approval") = arguments.get("approval").as_string();
    const JsonValue& credentials = arguments.get("credentials");
    if (credentials.is_object()) request_arguments.set("credentials") = credentials;
    return send_job_operation(JobOperation::Resume, std::move(request_arguments), broker);
}

// Ignores whatever the agent passed. The empty object means that no member is added after "op".
ToolResult handle_capabilities_list(const JsonValue&, const BrokerCallable& broker) {
    return send_job_operation(JobOperation::CapabilitiesList, JsonValue::object(), broker);
}

}  // namespace tarvikapp
