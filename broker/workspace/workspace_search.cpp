/*
 * Turns away a search without a query or roots, then picks the engine by whether a ripgrep path
 * was found.
 */
#include "broker/workspace/workspace_search.h"

#include "broker/workspace/inprocess_search.h"
#include "broker/workspace/ripgrep_search.h"
#include "broker/workspace/search_result.h"

namespace tarvikapp {

JsonValue run_workspace_search(const WorkspaceContext& context, const WorkspaceSearchRequest& request) {
    if (request.query.empty()) return search_error("empty query");
    if (context.scope.empty()) return search_error("no search roots");
    // `context.host` must be set by now: it defaults to null and is dereferenced here.
    const WideString ripgrep = find_ripgrep(*context.host);
    return ripgrep.empty() ? search_in_process(context, request) : run_ripgrep_search(context, request, ripgrep);
}

}  // namespace tarvikapp
