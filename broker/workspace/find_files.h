// workspace_find_files: files of the Project Scope whose name or path
// contains a fragment, found by the shared tree walk (so excluded
// directories, links and sensitive files never appear).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "broker/workspace/workspace_context.h"
#include "core/json_value.h"

namespace tarvikapp {

// The catalogue entry, built from the name and description the catalogue gives.
JsonValue find_files_tool_entry(const std::string& name, const std::string& description);

// The tool: `max_results` is brought into 1..500. Returns the result object.
JsonValue find_workspace_files(const WorkspaceContext& context, const std::string& query, std::int32_t max_results);

// The same search with any limit (at least 1).
JsonValue find_files_result(const WorkspaceContext& context, const std::string& query, std::size_t limit);

}  // namespace tarvikapp
