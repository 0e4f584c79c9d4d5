// tools/list: the entries of the tool table in catalogue order.
#pragma once

#include "core/json_value.h"

namespace tarvikapp {

// The entries in catalogue order; the short list leaves out the rows that
// are not listed in workspace-only mode.
JsonValue tool_list(bool workspace_only);

}  // namespace tarvikapp
