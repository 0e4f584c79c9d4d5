// The search engine used when ripgrep is not installed: the shared tree
// walk, the simple glob filters and a line scan of every file offered.
#pragma once

#include "broker/workspace/workspace_context.h"
#include "broker/workspace/workspace_search.h"
#include "core/json_value.h"

namespace tarvikapp {

// The result object; its hits also carry the canonical `root`. Walks and
// reads the context's roots on its file system.
JsonValue search_in_process(const WorkspaceContext& context, const WorkspaceSearchRequest& request);

}  // namespace tarvikapp
