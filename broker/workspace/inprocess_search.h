// The search engine used when ripgrep is not installed: the shared tree
// walk, the simple glob filters and a line scan of every file offered.
#pragma once

#include "broker/workspace/project_scope.h"
#include "broker/workspace/workspace_search.h"
#include "core/json_value.h"

namespace tarvikapp {

// The result object; its hits also carry the canonical `root`.
JsonValue search_in_process(const ProjectScope& roots, const WorkspaceSearchRequest& request);

}  // namespace tarvikapp
