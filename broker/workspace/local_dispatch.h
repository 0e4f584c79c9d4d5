// The three workspace tools as the tool table calls them: the `scope`
// argument applied, the arguments read, and always a JSON object back.
#pragma once

#include <string>

#include "broker/workspace/project_scope.h"
#include "core/json_value.h"

namespace tarvikapp {

// name is workspace_search, workspace_find_files or workspace_read_file.
JsonValue run_workspace_tool(const std::string& name, const JsonValue& arguments, const ProjectScope& scope);

}  // namespace tarvikapp
