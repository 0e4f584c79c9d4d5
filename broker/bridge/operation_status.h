// tarvik_operation_status: the retained state and result of an earlier
// operation, fetched by its id after an approval wait or a transport
// failure. It never runs the operation again.
#pragma once

#include <string>

#include "broker/bridge/broker_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue tarvik_operation_status_entry();

ToolResult handle_operation_status(const JsonValue& arguments, const BrokerCallable& broker);

}  // namespace tarvikapp
