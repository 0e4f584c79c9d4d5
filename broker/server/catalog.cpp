/*
 * Builds the tools/list array by walking the tool table once, calling the entry function of each
 * row kept.
 */
#include "broker/server/catalog.h"

#include "broker/server/tool_table.h"

namespace tarvikapp {

JsonValue tool_list(bool workspace_only) {
    JsonValue tools = JsonValue::array();
    for (const ToolRow& row : tool_table()) {
        if (workspace_only && !row.listed_in_workspace_only) continue;
        tools.push(row.entry());
    }
    return tools;
}

}  // namespace tarvikapp
