// The three workspace tools as the tool table calls them: the `scope`
// argument applied, the arguments read with the lenient JSON accessors (a
// mistyped member takes its default), and the result object back. Each
// takes the call's own context, whose roots the `scope` argument narrows.
#pragma once

#include "broker/workspace/workspace_context.h"
#include "core/json_value.h"

namespace tarvikapp {

JsonValue workspace_search_tool(const JsonValue& arguments, WorkspaceContext context);
JsonValue workspace_find_files_tool(const JsonValue& arguments, WorkspaceContext context);
JsonValue workspace_read_file_tool(const JsonValue& arguments, WorkspaceContext context);

// The answer of a workspace tool whose work failed unexpectedly (out of
// memory, for instance).
JsonValue workspace_failure();

}  // namespace tarvikapp
