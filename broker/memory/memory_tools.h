// The four Memory tools as the tool table calls them, and their catalogue
// entries.
#pragma once

#include <string>

#include "broker/memory/library_bridge.h"
#include "broker/memory/memory_context.h"
#include "broker/protocol/arguments.h"
#include "broker/workspace/project_scope.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue memory_search_entry();
JsonValue memory_recent_entry();
JsonValue memory_get_entry();
JsonValue memory_relationships_entry();

// Each tool's own part: the operation and what it adds to the answer.
using MemoryOperation = JsonValue (*)(MemoryContext& context, const JsonValue& arguments, const std::string& project);

// One Memory tool: the project looked up in the whole Project Scope (the
// `scope` argument is not read), then `operation` with a context that owns
// the bridge for the length of the call.
JsonValue run_memory_tool(MemoryOperation operation, const JsonValue& arguments, const ProjectScope& scope,
                          const BridgeSearch& search);

JsonValue memory_search(MemoryContext& context, const JsonValue& arguments, const std::string& project);
JsonValue memory_recent(MemoryContext& context, const JsonValue& arguments, const std::string& project);
JsonValue memory_get(MemoryContext& context, const JsonValue& arguments, const std::string& project);
JsonValue memory_relationships(MemoryContext& context, const JsonValue& arguments, const std::string& project);

// The common catalogue shape: the `project` property plus the tool's own.
JsonValue memory_tool_entry(const std::string& name, const std::string& description, JsonValue properties,
                            std::vector<std::string> required);

}  // namespace tarvikapp
