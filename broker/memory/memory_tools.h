// The four Memory tools as the tool table calls them, and their catalogue
// entries.
#pragma once

#include <string>

#include "broker/memory/library_bridge.h"
#include "broker/memory/memory_context.h"
#include "broker/workspace/local_dispatch.h"
#include "broker/workspace/project_scope.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue memory_search_entry();
JsonValue memory_recent_entry();
JsonValue memory_get_entry();
JsonValue memory_relationships_entry();

// name is memory_search, memory_recent, memory_get or memory_relationships;
// the whole Project Scope is passed (the `scope` argument is not read).
JsonValue run_memory_tool(const std::string& name, const JsonValue& arguments, const ProjectScope& scope);
JsonValue run_memory_tool(const std::string& name, const JsonValue& arguments, const ProjectScope& scope,
                          const BridgeSearch& search);

// Each tool's own part: the operation and what it adds to the answer.
JsonValue memory_search(MemoryContext& context, const JsonValue& arguments, const std::string& project);
JsonValue memory_recent(MemoryContext& context, const JsonValue& arguments, const std::string& project);
JsonValue memory_get(MemoryContext& context, const JsonValue& arguments, const std::string& project);
JsonValue memory_relationships(MemoryContext& context, const JsonValue& arguments, const std::string& project);

// The common catalogue shape: the `project` property plus the tool's own.
JsonValue memory_tool_entry(const std::string& name, const std::string& description, JsonValue properties,
                            std::vector<std::string> required);

}  // namespace tarvikapp
