// A workspace search as the dispatcher would build it from an agent's
// arguments. (tools/call lines: tests/e2e/rpc_lines.h.)
#pragma once

#include <string>

#include "broker/workspace/workspace_search.h"

namespace tarvikapp::testing {

// A search with the tool's defaults except for what is named; the limit is
// raised from 100 so that small trees are never cut short unasked.
inline WorkspaceSearchRequest search_request(const std::string& query, bool regex = false,
                                             bool case_sensitive = false) {
    WorkspaceSearchRequest r;
    r.query = query;
    r.regex = regex;
    r.case_sensitive = case_sensitive;
    r.max_results = 1000;
    return r;
}

}  // namespace tarvikapp::testing
