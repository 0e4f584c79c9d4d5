// The three workspace tools as the tool table calls them: the `scope`
// argument applied, the arguments read, and always a JSON object back.
#pragma once

#include <cstdint>
#include <string>

#include "broker/workspace/project_scope.h"
#include "core/json_value.h"

namespace tarvikapp {

// An integer argument as the local tools take it: the low 32 bits of the
// 64-bit value read with `as_int64(def)`.
std::int32_t int32_argument(const JsonValue& arguments, const char* name, std::int64_t def);

// name is workspace_search, workspace_find_files or workspace_read_file.
JsonValue run_workspace_tool(const std::string& name, const JsonValue& arguments, const ProjectScope& scope);

}  // namespace tarvikapp
