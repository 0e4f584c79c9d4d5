// tarvik_query and tarvik_ssh: one handler for both. The agent names a
// saved connection and never a credential; the Broker resolves credentials,
// applies policy and may wait for the user's approval. An SSH command that
// runs long becomes a Broker job, polled through the same tool by job_id.
#include "broker/bridge/query_tools.h"

#include "broker/bridge/forwarded_texts.h"
#include "broker/bridge/query_arguments.h"
#include "broker/bridge/query_reply.h"
#include "broker/protocol/tool_result.h"

namespace tarvikapp {

namespace {

constexpr int kJobPollCalls = 3;

}  // namespace

ToolResult handle_query_tool(const std::string& name, const JsonValue& arguments,
                              const BrokerCallable& broker) {
    const bool ssh = name == "tarvik_ssh";
    JsonValue args = arguments;
    if (ssh) {
        // The command travels as sql; whatever sql the agent sent is not it.
        JsonValue command = args.get("command");
        args.set("sql") = std::move(command);
    }

    QueryToolCall call;
    const std::string error = check_query_arguments(args, call);
    if (!error.empty()) {
        return ToolResult::text(rejected_call_text(error), true);
    }
    call.is_ssh = ssh;

    std::string reply = broker(call);
    if (call.is_job_status) {
        // A poll is safe to repeat; a job whose state cannot be read is
        // reported as still running, so the agent polls instead of
        // resubmitting the command.
        for (int calls = 1; calls < kJobPollCalls && !reply_has_status(reply); ++calls)
            reply = broker(call);
        if (!reply_has_status(reply)) reply = job_poll_fallback(call.job_id);
    } else if (reply.empty()) {
        return ToolResult::text(kBrokerUnreachableText, true);
    }

    const std::string text = shape_query_reply(reply);
    return ToolResult::text(text, is_failure_text(text));
}

}  // namespace tarvikapp
