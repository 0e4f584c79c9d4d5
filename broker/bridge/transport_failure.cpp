#include "broker/bridge/transport_failure.h"

#include "broker/bridge/broker_client.h"
#include "core/utf.h"

namespace tarvikapp {

namespace {

const char* stage_name(TransportStage stage) {
    switch (stage) {
        case TransportStage::PipeConnect:
            return "pipe_connect";
        case TransportStage::PipeWrite:
            return "pipe_write";
        // Shares the final return, so a value outside the enum also reads as the stage where the
        // operation may have started, the cautious answer.
        case TransportStage::BrokerResultWait:
            break;
    }
    return "broker_result_wait";
}

// Visitor over the request variant. The exact overloads win over the template, which catches every
// other kind; a request type added later therefore compiles and reports "" until it gets an
// overload.
struct ReportedId {
    bool timed_out;

    std::string operator()(const OperationStatusRequest& o) const { return o.operation_id; }
    std::string operator()(const BrowserRequest& b) const { return b.request_id; }
    // A poll whose result was too large reports no id, because timed_out is false then.
    std::string operator()(const JobStatusRequest& j) const { return timed_out ? j.job_id : std::string(); }
    template <typename Other>
    std::string operator()(const Other&) const {
        return {};
    }
};

}  // namespace

std::string failure_operation_id(const BrokerRequest& request, BrokerReply::Outcome outcome) {
    std::string id = std::visit(ReportedId{outcome == BrokerReply::Outcome::TimedOut}, request);
    // The Broker received the id as UTF-8, malformed bytes replaced; the
    // failure names it the same way.
    make_valid_utf8(id);
    return id;
}

JsonValue transport_failure_object(TransportStage stage, std::uint64_t elapsed_ms, const std::string& operation_id) {
    const std::string name = stage_name(stage);
    // Before the result wait the request was not fully handed over, so repeating it is harmless.
    // PipeWrite gives retryable true and may_have_started false; BrokerResultWait gives the
    // reverse, since a second send could run the operation twice.
    const bool may_have_started = stage == TransportStage::BrokerResultWait;
    JsonValue o = JsonValue::object();
    o.set("ok") = false;
    o.set("status") = "transport_timeout";
    o.set("error_code") = "TRANSPORT_TIMEOUT";
    o.set("message") = "Tarvik transport timed out while waiting at stage " + name + ".";
    o.set("operation_id") = operation_id;
    o.set("stage") = name;
    o.set("retryable") = !may_have_started;
    o.set("may_have_started") = may_have_started;
    o.set("elapsed_ms") = static_cast<std::int64_t>(elapsed_ms);
    return o;
}

JsonValue result_too_large_object(const std::string& operation_id) {
    JsonValue o = JsonValue::object();
    o.set("ok") = false;
    o.set("status") = "result_too_large";
    o.set("error_code") = "RESULT_TOO_LARGE";
    o.set("message") =
        "Tarvik retained the operation, but its result exceeds the provider transport limit. Use a narrower bounded "
        "request.";
    o.set("operation_id") = operation_id;
    o.set("stage") = "broker_result_wait";
    // The operation has already reached the Broker, and the same request could meet the same limit
    // again, so the message asks for a narrower one.
    o.set("retryable") = false;
    o.set("may_have_started") = true;
    o.set("max_bytes") = static_cast<std::int64_t>(kReplyCapBytes);
    return o;
}

JsonValue failure_object(const BrokerRequest& request, const BrokerReply& reply) {
    switch (reply.outcome) {
        case BrokerReply::Outcome::TimedOut:
            return transport_failure_object(reply.stage, reply.elapsed_ms,
                                            failure_operation_id(request, reply.outcome));
        case BrokerReply::Outcome::TooLarge:
            return result_too_large_object(failure_operation_id(request, reply.outcome));
        case BrokerReply::Outcome::Replied:
        case BrokerReply::Outcome::Unreachable:
            break;
    }
    // Null tells the caller that there is no failure object to use, which differs from an object
    // with empty fields.
    return JsonValue();
}

}  // namespace tarvikapp
