// tarvik_operation_status: the retained state and result of an earlier
// operation, fetched by its id after an approval wait or a transport
// failure. It never runs the operation again.
#pragma once

#include <string>

#include "broker/bridge/query_tool_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue tarvik_operation_status_entry();

ToolResult handle_operation_status(const std::string& name, const JsonValue& arguments,
                                    const BrokerCallable& broker);

}  // namespace tarvikapp
