#include "broker/bridge/query_reply.h"

#include "core/json_value.h"

namespace tarvikapp {

namespace {

std::string first_line(const std::string& status, const std::string& message, bool ssh) {
    std::string line;
    if (ssh) {
        // These three statuses can follow a command that already ran in part, so the text must not
        // say it never started. With ssh, "timed_out" gives "did not complete successfully
        // (timed_out)." while "policy_blocked" gives "did not start the SSH command
        // (policy_blocked)."
        line = status == "execution_failed" || status == "timed_out" || status == "cancelled"
                   ? "Tarvik SSH command did not complete successfully ("
                   : "Tarvik did not start the SSH command (";
    } else {
        line = "Tarvik did not execute the query (";
    }
    line += status + ").";
    if (!message.empty()) line += " " + message;
    line += ssh ? " Do not infer completion or retry a mutating command automatically."
                : " No rows were retrieved; do not infer or fabricate results.";
    if (status == "policy_blocked") line += " Do not use another tool or path to evade this Broker block.";
    if (status == "secret_unavailable" || status == "keyring_locked") {
        line += " Ask for a $Keyring reference or an unlock. Do not ask for a raw secret value.";
    }
    if (status == "approval_required") {
        line +=
            " The Allow / Block card is waiting in Tarvik. Do not ask the user to type an approval and do not claim "
            "the operation ran.";
    }
    return line;
}

}  // namespace

bool reply_has_status(const JsonValue& reply) {
    return reply.is_object() && !reply.get("status").as_string().empty();
}

JsonValue job_poll_fallback(const std::string& job_id) {
    JsonValue o = JsonValue::object();
    o.set("v") = 1;
    // This status makes shape_query_reply dump the object whole, so the agent sees jobId and
    // nextAction instead of a failure text.
    o.set("status") = "in_progress";
    o.set("jobId") = job_id;
    o.set("jobState") = "unknown";
    o.set("operation") = "ssh";
    o.set("mayHaveStarted") = true;
    o.set("nextAction") = "poll_same_job";
    o.set("pollAfterMs") = 2000;
    o.set("message") =
        "Tarvik could not read this job's current state. Poll tarvik_ssh again with the same job_id; do not resubmit "
        "the command.";
    return o;
}

std::string shape_query_reply(const JsonValue& r) {
    if (!r.is_object()) return "Tarvik broker returned an unreadable response. No rows were retrieved.";
    // The fallback sends an object without a readable status down the failure path, so it cannot
    // pass for a result.
    const std::string status = r.get("status").as_string("invalid_request");
    if (status == "ok" || status == "queued" || status == "in_progress") return dump(r);

    const std::string message = r.get("message").as_string();
    JsonValue details = JsonValue::object();
    details.set("status") = status;
    // Only the fields picked here reach the agent on a failure; anything else in the reply, such
    // as stage or retryable, is left out.
    for (const char* name : {"error_code", "agent_status"}) {
        std::string text = r.get(name).as_string();
        if (!text.empty()) details.set(name) = std::move(text);
    }
    if (!message.empty()) details.set("message") = message;
    if (r.contains("requirements")) details.set("requirements") = r.get("requirements");
    return first_line(status, message, r.get("operation").as_string() == "ssh") + "\n" + dump(details);
}

}  // namespace tarvikapp
