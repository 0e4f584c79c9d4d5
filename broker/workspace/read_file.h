// workspace_read_file: one file of the Project Scope, or a range of its
// lines, bounded in size. Only regular files inside a root are read, never a
// sensitive one, and the file that was actually opened is checked again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "broker/workspace/workspace_context.h"
#include "core/json_value.h"
#include "core/utf.h"

namespace tarvikapp {

// The catalogue entry, built from the name and description the catalogue gives.
JsonValue read_file_tool_entry(const std::string& name, const std::string& description);

// The tool: the result object.
JsonValue read_workspace_file(const WorkspaceContext& context, const std::string& path, std::int32_t line_start,
                              std::int32_t line_end, std::int32_t max_bytes);

}  // namespace tarvikapp
