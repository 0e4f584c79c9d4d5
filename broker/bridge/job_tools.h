// The Broker job tools: submit a multi-step job, poll, cancel or resume it,
// and list the Broker's capabilities. Job specifications and states belong
// to the Broker: a few named arguments go out in one request, and the
// Broker's reply comes back as it was written.
#pragma once

#include <string>

#include "broker/bridge/broker_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue broker_job_submit_entry();
JsonValue broker_job_status_entry();
JsonValue broker_job_cancel_entry();
JsonValue broker_job_resume_entry();
JsonValue broker_capabilities_list_entry();

ToolResult handle_job_submit(const JsonValue& arguments, const BrokerCallable& broker);
ToolResult handle_job_status(const JsonValue& arguments, const BrokerCallable& broker);
ToolResult handle_job_cancel(const JsonValue& arguments, const BrokerCallable& broker);
ToolResult handle_job_resume(const JsonValue& arguments, const BrokerCallable& broker);
ToolResult handle_capabilities_list(const JsonValue& arguments, const BrokerCallable& broker);

// Whether the text of a Broker reply to a job tool reports a failure: it
// holds "ok":false or "ok": false somewhere, or is a "Tarvik " text.
bool job_reply_failed(const std::string& reply);

}  // namespace tarvikapp
