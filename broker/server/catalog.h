// tools/list: the entries of the tool table in catalogue order.
#pragma once

#include "core/json_value.h"

namespace tarvikapp {

// Whether TARVIK_WORKSPACE_ONLY asks for the short catalogue (read anew).
bool workspace_only_mode();

// The entries in catalogue order; the short list leaves out the rows that
// are not listed in workspace-only mode.
JsonValue tool_list(bool workspace_only);

// tool_list for the current value of TARVIK_WORKSPACE_ONLY, built anew for
// every request.
JsonValue build_tool_list();

}  // namespace tarvikapp
