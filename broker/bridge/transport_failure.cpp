#include "broker/bridge/transport_failure.h"

#include "broker/bridge/broker_client.h"
#include "core/json_value.h"

namespace tarvikapp {

namespace {

const char* stage_name(TransportStage stage) {
    switch (stage) {
        case TransportStage::PipeConnect:
            return "pipe_connect";
        case TransportStage::PipeWrite:
            return "pipe_write";
        case TransportStage::BrokerResultWait:
            break;
    }
    return "broker_result_wait";
}

}  // namespace

std::string request_operation_id(const std::string& request, bool allow_job_id) {
    std::string error;
    // The request carries the Broker token: the parsed copy is wiped.
    JsonValue parsed = parse_json(request, &error);
    if (!error.empty() || !parsed.is_object()) return {};
    std::string id = parsed.get("operationId").as_string();
    if (id.empty()) id = parsed.get("requestId").as_string();
    if (id.empty() && allow_job_id) id = parsed.get("jobId").as_string();
    parsed.wipe();
    return id;
}

std::string transport_failure_object(const std::string& request, TransportStage stage, std::uint64_t elapsed_ms) {
    const std::string name = stage_name(stage);
    const bool may_have_started = stage == TransportStage::BrokerResultWait;
    JsonValue o = JsonValue::object();
    o.set("ok") = false;
    o.set("status") = "transport_timeout";
    o.set("error_code") = "TRANSPORT_TIMEOUT";
    o.set("message") = "Tarvik transport timed out while waiting at stage " + name + ".";
    o.set("operation_id") = request_operation_id(request, true);
    o.set("stage") = name;
    o.set("retryable") = !may_have_started;
    o.set("may_have_started") = may_have_started;
    o.set("elapsed_ms") = static_cast<std::int64_t>(elapsed_ms);
    return dump(o);
}

std::string result_too_large_object(const std::string& request) {
    JsonValue o = JsonValue::object();
    o.set("ok") = false;
    o.set("status") = "result_too_large";
    o.set("error_code") = "RESULT_TOO_LARGE";
    o.set("message") =
        "Tarvik retained the operation, but its result exceeds the provider transport limit. Use a narrower bounded "
        "request.";
    o.set("operation_id") = request_operation_id(request, false);
    o.set("stage") = "broker_result_wait";
    o.set("retryable") = false;
    o.set("may_have_started") = true;
    o.set("max_bytes") = static_cast<std::int64_t>(kReplyCapBytes);
    return dump(o);
}

}  // namespace tarvikapp
