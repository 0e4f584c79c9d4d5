#include "broker/bridge/job_tools.h"

#include "broker/bridge/forwarded_texts.h"
#include "broker/protocol/tool_result.h"

namespace tarvikapp {

namespace {

// job_id as text; jobId only when job_id is absent or not text-like (an
// empty job_id stays empty).
std::string job_id_of(const JsonValue& arguments) {
    const JsonValue& job_id = arguments.get("job_id");
    if (job_id.is_null() || job_id.is_array() || job_id.is_object()) return arguments.get("jobId").as_string();
    return job_id.as_string();
}

}  // namespace

bool job_reply_failed(const std::string& reply) {
    return reply.find("\"ok\":false") != std::string::npos || reply.find("\"ok\": false") != std::string::npos ||
           is_failure_text(reply);
}

ToolResult handle_job_tool(const std::string& name, const JsonValue& arguments,
                            const BrokerCallable& broker) {
    QueryToolCall call;
    call.operation_id = name;
    JsonValue request_arguments = JsonValue::object();

    if (name == "broker_capabilities_list") {
        call.operation_id = "capabilities_list";
    } else if (name == "broker_job_submit") {
        call.operation_id = "job_submit";
        const JsonValue& spec = arguments.get("spec");
        if (spec.is_object()) {
            request_arguments.set("spec") = spec;
        } else {
            request_arguments.set("spec_json") = arguments.get("spec_json").as_string();
        }
        if (arguments.contains("agent_mode"))
            request_arguments.set("agent_mode") = arguments.get("agent_mode").as_string("execute");
    } else if (name == "broker_job_status") {
        call.is_job_status = true;
        call.job_id = job_id_of(arguments);
        if (call.job_id.empty()) return ToolResult::text("Tarvik rejected the call: job_id is required.", true);
    } else if (name == "broker_job_cancel") {
        call.operation_id = "job_cancel";
        request_arguments.set("job_id") = job_id_of(arguments);
    } else if (name == "broker_job_resume") {
        call.operation_id = "job_resume";
        request_arguments.set("job_id") = job_id_of(arguments);
        request_arguments.set("approval") = arguments.get("approval").as_string();
        const JsonValue& credentials = arguments.get("credentials");
        if (credentials.is_object()) request_arguments.set("credentials") = credentials;
    }
    call.sql = dump(request_arguments);
    call.connection_alias = "__broker_job__";

    const std::string reply = broker(call);
    if (reply.empty()) return ToolResult::text("Tarvik could not be reached, so the job did not run.", true);
    return ToolResult::text(reply, job_reply_failed(reply));
}

}  // namespace tarvikapp
