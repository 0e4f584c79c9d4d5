// tarvik_query and tarvik_ssh. The agent names a saved connection and never
// a credential; the Broker resolves credentials, applies policy and may wait
// for the user's approval. An SSH command that runs long becomes a Broker
// job, polled through the same tool by job_id.
#include "broker/bridge/query_tools.h"

#include "broker/bridge/broker_answer.h"
#include "broker/bridge/forwarded_texts.h"
#include "broker/bridge/query_arguments.h"
#include "broker/bridge/query_reply.h"

namespace tarvikapp {

namespace {

constexpr int kJobPollCalls = 3;

ToolResult run_query(const JsonValue& arguments, bool ssh, const BrokerCallable& broker) {
    BrokerRequest request;
    const std::string error = check_query_arguments(arguments, ssh, request);
    if (!error.empty()) return ToolResult::text(rejected_call_text(error), true);

    const BrokerAnswer answer = ask_broker(broker, request);
    JsonValue reply = answer.object();
    if (const JobStatusRequest* poll = std::get_if<JobStatusRequest>(&request)) {
        // A poll is safe to repeat; a job whose state cannot be read is
        // reported as still running, so the agent polls instead of
        // resubmitting the command.
        for (int calls = 1; calls < kJobPollCalls && !reply_has_status(reply); ++calls)
            reply = ask_broker(broker, request).object();
        if (!reply_has_status(reply)) reply = job_poll_fallback(poll->job_id);
    } else if (answer.empty()) {
        return ToolResult::text(kBrokerUnreachableText, true);
    }

    const std::string text = shape_query_reply(reply);
    return ToolResult::text(text, is_failure_text(text));
}

}  // namespace

ToolResult handle_query_tool(const JsonValue& arguments, const BrokerCallable& broker) {
    return run_query(arguments, false, broker);
}

ToolResult handle_ssh_tool(const JsonValue& arguments, const BrokerCallable& broker) {
    // The command travels as sql; whatever sql the agent sent is not it.
    // Arguments that are not an object become one holding only that, so
    // the check asks for the connection first, as it does for any call
    // without one.
    JsonValue args = arguments;
    JsonValue command = args.get("command");
    args.set("sql") = std::move(command);
    return run_query(args, true, broker);
}

}  // namespace tarvikapp
