// workspace_search: bounded search of the Project Scope, with ripgrep when
// it is installed and in process otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broker/workspace/project_scope.h"
#include "broker/workspace/workspace_context.h"
#include "core/json_value.h"

namespace tarvikapp {

struct WorkspaceSearchRequest {
    std::string query;
    bool regex = false;
    bool case_sensitive = false;
    std::string file_glob;
    std::string exclude_glob;
    std::string path_filter;
    std::vector<std::string> file_types;
    std::int32_t max_results = 100;
};

// The result object. Empty and root-less requests are refused; otherwise
// ripgrep searches when the context finds it, else the in-process engine
// does.
JsonValue run_workspace_search(const WorkspaceContext& context, const WorkspaceSearchRequest& request);

// The tool's catalogue entry.
JsonValue workspace_search_tool_entry(const std::string& name, const std::string& description);

}  // namespace tarvikapp
