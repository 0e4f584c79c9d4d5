#include "broker/server/catalog.h"

#include "broker/server/tool_table.h"
#include "tarvik/platform/env.h"

namespace tarvikapp {

bool workspace_only_mode() {
    const std::string v = platform::env_fixed("TARVIK_WORKSPACE_ONLY", 8);
    return !v.empty() && v[0] == '1';
}

JsonValue tool_list(bool workspace_only) {
    JsonValue tools = JsonValue::array();
    for (const ToolRow& row : tool_table()) {
        if (workspace_only && !row.listed_in_workspace_only) continue;
        tools.push(row.entry());
    }
    return tools;
}

JsonValue build_tool_list() {
    return tool_list(workspace_only_mode());
}

}  // namespace tarvikapp
