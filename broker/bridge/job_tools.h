// The Broker job tools: submit a multi-step job, poll, cancel or resume it,
// and list the Broker's capabilities. Job specifications and states belong
// to the Broker: a few named arguments go out in one request, and the
// Broker's reply comes back as it was written.
#pragma once

#include <string>

#include "broker/bridge/query_tool_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue broker_job_submit_entry();
JsonValue broker_job_status_entry();
JsonValue broker_job_cancel_entry();
JsonValue broker_job_resume_entry();
JsonValue broker_capabilities_list_entry();

// One handler for the five tools.
ToolResult handle_job_tool(const std::string& name, const JsonValue& arguments,
                            const BrokerCallable& broker);

// Whether a job reply reports a failure: it holds "ok":false or "ok": false
// somewhere, or is a "Tarvik " text.
bool job_reply_failed(const std::string& reply);

}  // namespace tarvikapp
