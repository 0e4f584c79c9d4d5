// The one table of tools: name, catalogue entry, how a call is answered and
// whether the short (workspace-only) catalogue lists it. tools/list walks it
// in order and tools/call looks names up in it, so the two never disagree.
// A new tool is one row here plus its own file in its folder.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "broker/protocol/tool_result.h"
#include "broker/server/call_context.h"
#include "core/json_value.h"

namespace tarvikapp {

struct ToolCall {
    const JsonValue& arguments;
    const CallContextSource& context;
    CallControl& control;  // this call's, handed to every part it asks for
};

struct ToolRow {
    std::string_view name;
    JsonValue (*entry)();
    ToolResult (*handler)(const ToolCall& call);
    // What the call answers when its handler throws; null: the dispatcher's
    // own "out of memory" or "internal error" reply.
    ToolResult (*failure)() = nullptr;
    bool listed_in_workspace_only = true;
};

// Every tool, in catalogue order.
std::span<const ToolRow> tool_table();

// The row of a tool name (compared exactly), or null for an unknown tool.
const ToolRow* find_tool(std::string_view name);

}  // namespace tarvikapp
