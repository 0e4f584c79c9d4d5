// The one table of tools: name, catalogue entry, how a call is answered and
// whether the short (workspace-only) catalogue lists it. tools/list walks it
// in order and tools/call looks names up in it, so the two never disagree.
// A new tool is one row here plus its own file in its folder.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "broker/bridge/query_tool_call.h"
#include "broker/workspace/project_scope.h"
#include "core/json_value.h"

namespace tarvikapp {

// Answered inside the program: the tool's result object, which the
// dispatcher wraps as a structured result. The Project Scope is loaded
// anew for every local call.
using LocalHandler = JsonValue (*)(const std::string& name, const JsonValue& arguments, const ProjectScope& scope);

// Forwarded to the desktop application's Broker: the whole reply line.
using ForwardedHandler = std::string (*)(const JsonValue& id, const std::string& name, const JsonValue& arguments,
                                         const BrokerCallable& broker);

struct ToolRow {
    std::string_view name;
    JsonValue (*entry)();
    LocalHandler local = nullptr;          // set for local tools
    ForwardedHandler forwarded = nullptr;  // set for Broker-forwarded tools
    bool listed_in_workspace_only = true;
};

// Every tool, in catalogue order.
std::span<const ToolRow> tool_table();

// The row of a tool name (compared exactly), or null for an unknown tool.
const ToolRow* find_tool(std::string_view name);

}  // namespace tarvikapp
