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
#include "broker/workspace/read_file.h"
#include "broker/workspace/workspace_search.h"
#include "broker/workspace/workspace_tools.h"

namespace tarvikapp {

namespace {

// ToolRow::entry takes no arguments, so this wrapper binds the name and description the builder
// needs. The name is spelled again in the row of kTools, and find_tool compares only that one: if
// the two differ, a client calling the listed name gets "unknown tool".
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

// Each row's handler: the part of the context its tool needs, and the
// form its answer takes.
template <JsonValue (*tool)(const JsonValue&, WorkspaceContext)>
ToolResult workspace_call(const ToolCall& c) {
    // The tool is a template argument, so each instantiation is a plain function that fits
    // ToolRow::handler. An exception from building the context or from the tool leaves through
    // here, and answer_tool_call then calls the row's failure.
    return ToolResult::structured(tool(c.arguments, c.context.workspace(c.control)));
}
// Called after the handler's exception has unwound, for bad_alloc and everything else alike. If
// building this answer runs out of memory too, the outer catch in answer_tool_call sends the
// -32603 error instead.
ToolResult workspace_failure_result() {
    return ToolResult::structured(workspace_failure());
}

ToolResult terminal_call(const ToolCall& c) {
    return ToolResult::structured(terminal_tool(c.arguments, c.context.terminal(c.control)));
}
// Having this in the row makes a throwing terminal call answer through tool_reply as a tool
// result, not as a JSON-RPC error.
ToolResult terminal_failure_result() {
    return ToolResult::structured(terminal_failure());
}

template <MemoryOperation operation>
ToolResult memory_call(const ToolCall& c) {
    // Only the scope of the workspace context is used. Both contexts are temporaries that live
    // until run_memory_tool returns, and their order of construction is unspecified, so neither
    // may depend on the other.
    return ToolResult::structured(
        run_memory_tool(operation, c.arguments, c.context.workspace(c.control).scope, c.context.memory(c.control)));
}

template <ToolResult (*handler)(const JsonValue&, const BrokerCallable&)>
ToolResult forwarded(const ToolCall& c) {
    // The handler returns a finished ToolResult, so nothing is wrapped here.
    // EnvironmentContextSource's callable holds the control by reference, so a handler must not
    // keep it beyond the call.
    return handler(c.arguments, c.context.broker(c.control));
}

constexpr bool kListed = true;      // listed in every mode
constexpr bool kNotListed = false;  // left out of the workspace-only catalogue

// The array's size is deduced from its rows, so adding one needs no count. Names must be unique,
// since find_tool stops at the first match. Of the 21 rows, 13 are kListed and 8 kNotListed.
const std::array kTools = {
    ToolRow{"workspace_search", workspace_search_entry, workspace_call<workspace_search_tool>, workspace_failure_result,
            kListed},
    ToolRow{"workspace_find_files", workspace_find_files_entry, workspace_call<workspace_find_files_tool>,
            workspace_failure_result, kListed},
    ToolRow{"workspace_read_file", workspace_read_file_entry, workspace_call<workspace_read_file_tool>,
            workspace_failure_result, kListed},
    ToolRow{"tarvik_terminal", terminal_tool_entry, terminal_call, terminal_failure_result, kListed},
    ToolRow{"tarvik_browser", tarvik_browser_entry, forwarded<handle_browser_tool>, nullptr, kListed},
    ToolRow{"tarvik_browser_control", tarvik_browser_control_entry, forwarded<handle_browser_control_tool>, nullptr,
            kListed},
    ToolRow{"memory_search", memory_search_entry, memory_call<memory_search>, nullptr, kListed},
    ToolRow{"memory_recent", memory_recent_entry, memory_call<memory_recent>, nullptr, kListed},
    ToolRow{"memory_get", memory_get_entry, memory_call<memory_get>, nullptr, kListed},
    ToolRow{"memory_relationships", memory_relationships_entry, memory_call<memory_relationships>, nullptr, kListed},
    ToolRow{"tarvik_query", tarvik_query_entry, forwarded<handle_query_tool>, nullptr, kListed},
    ToolRow{"tarvik_mcp", tarvik_mcp_entry, forwarded<handle_mcp_tool>, nullptr, kListed},
    ToolRow{"tarvik_operation_status", tarvik_operation_status_entry, forwarded<handle_operation_status>, nullptr,
            kListed},
    ToolRow{"tarvik_mcp_file_upload", tarvik_mcp_file_upload_entry, forwarded<handle_mcp_file_upload>, nullptr,
            kNotListed},
    ToolRow{"tarvik_ssh", tarvik_ssh_entry, forwarded<handle_ssh_tool>, nullptr, kNotListed},
    ToolRow{"tarvik_aws", tarvik_aws_entry, forwarded<handle_aws_tool>, nullptr, kNotListed},
    ToolRow{"broker_job_submit", broker_job_submit_entry, forwarded<handle_job_submit>, nullptr, kNotListed},
    ToolRow{"broker_job_status", broker_job_status_entry, forwarded<handle_job_status>, nullptr, kNotListed},
    ToolRow{"broker_job_cancel", broker_job_cancel_entry, forwarded<handle_job_cancel>, nullptr, kNotListed},
    ToolRow{"broker_job_resume", broker_job_resume_entry, forwarded<handle_job_resume>, nullptr, kNotListed},
    ToolRow{"broker_capabilities_list", broker_capabilities_list_entry, forwarded<handle_capabilities_list>, nullptr,
            kNotListed},
};

}  // namespace

// The span views kTools without copying; it stays valid because the array has static storage.
std::span<const ToolRow> tool_table() {
    return kTools;
}

const ToolRow* find_tool(std::string_view name) {
    for (const ToolRow& row : kTools) {
        // The loop variable is a reference, so this address points into kTools and outlives the
        // function; a copy would leave it dangling. An empty name matches no row and ends in null,
        // which becomes error -32602.
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace tarvikapp
