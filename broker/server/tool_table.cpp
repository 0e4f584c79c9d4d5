// Rows in catalogue order. Tools that are not built yet have no row and
// answer "unknown tool"; their place in the order is kept by the position
// at which their row is added.
#include "broker/server/tool_table.h"

#include <array>

#include "broker/bridge/aws_tool.h"
#include "broker/bridge/browser_tools.h"
#include "broker/bridge/job_tools.h"
#include "broker/bridge/mcp_tools.h"
#include "broker/bridge/operation_status.h"
#include "broker/bridge/query_tools.h"
#include "broker/memory/memory_tools.h"
#include "broker/terminal/terminal_tool.h"
#include "broker/workspace/find_files.h"
#include "broker/workspace/local_dispatch.h"
#include "broker/workspace/read_file.h"
#include "broker/workspace/workspace_search.h"

namespace tarvikapp {

namespace {

JsonValue workspace_search_entry() {
    return workspace_search_tool_entry("workspace_search",
                                       "Search current Project Scope source files with bounded structured results");
}

JsonValue workspace_find_files_entry() {
    return find_files_tool_entry("workspace_find_files", "Find files in current Project Scope without shell traversal");
}

JsonValue workspace_read_file_entry() {
    return read_file_tool_entry("workspace_read_file", "Read an exact current file or line range within Project Scope");
}

// The terminal tool reads the desktop application's recordings, not the Project Scope.
JsonValue run_terminal_tool(const std::string&, const JsonValue& arguments, const ProjectScope&) {
    return terminal_tool(arguments);
}

constexpr bool kListed = true;      // listed in every mode
constexpr bool kNotListed = false;  // left out of the workspace-only catalogue

const std::array kTools = {
    ToolRow{"workspace_search", workspace_search_entry, run_workspace_tool, nullptr, kListed},
    ToolRow{"workspace_find_files", workspace_find_files_entry, run_workspace_tool, nullptr, kListed},
    ToolRow{"workspace_read_file", workspace_read_file_entry, run_workspace_tool, nullptr, kListed},
    ToolRow{"tarvik_terminal", terminal_tool_entry, run_terminal_tool, nullptr, kListed},
    ToolRow{"tarvik_browser", tarvik_browser_entry, nullptr, handle_browser_tool, kListed},
    ToolRow{"tarvik_browser_control", tarvik_browser_control_entry, nullptr, handle_browser_tool, kListed},
    ToolRow{"memory_search", memory_search_entry, run_memory_tool, nullptr, kListed},
    ToolRow{"memory_recent", memory_recent_entry, run_memory_tool, nullptr, kListed},
    ToolRow{"memory_get", memory_get_entry, run_memory_tool, nullptr, kListed},
    ToolRow{"memory_relationships", memory_relationships_entry, run_memory_tool, nullptr, kListed},
    ToolRow{"tarvik_query", tarvik_query_entry, nullptr, handle_query_tool, kListed},
    ToolRow{"tarvik_mcp", tarvik_mcp_entry, nullptr, handle_mcp_tool, kListed},
    ToolRow{"tarvik_operation_status", tarvik_operation_status_entry, nullptr, handle_operation_status, kListed},
    ToolRow{"tarvik_mcp_file_upload", tarvik_mcp_file_upload_entry, nullptr, handle_mcp_tool, kNotListed},
    ToolRow{"tarvik_ssh", tarvik_ssh_entry, nullptr, handle_query_tool, kNotListed},
    ToolRow{"tarvik_aws", tarvik_aws_entry, nullptr, handle_aws_tool, kNotListed},
    ToolRow{"broker_job_submit", broker_job_submit_entry, nullptr, handle_job_tool, kNotListed},
    ToolRow{"broker_job_status", broker_job_status_entry, nullptr, handle_job_tool, kNotListed},
    ToolRow{"broker_job_cancel", broker_job_cancel_entry, nullptr, handle_job_tool, kNotListed},
    ToolRow{"broker_job_resume", broker_job_resume_entry, nullptr, handle_job_tool, kNotListed},
    ToolRow{"broker_capabilities_list", broker_capabilities_list_entry, nullptr, handle_job_tool, kNotListed},
};

}  // namespace

std::span<const ToolRow> tool_table() {
    return kTools;
}

const ToolRow* find_tool(std::string_view name) {
    for (const ToolRow& row : kTools) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace tarvikapp
