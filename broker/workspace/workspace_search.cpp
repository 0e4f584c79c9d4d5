#include "broker/workspace/workspace_search.h"

#include "broker/workspace/inprocess_search.h"
#include "broker/workspace/ripgrep_search.h"
#include "broker/workspace/search_result.h"

namespace tarvikapp {

std::string run_workspace_search(const ProjectScope& roots, const WorkspaceSearchRequest& request) {
    try {
        if (request.query.empty()) return dump(search_error("empty query"));
        if (roots.empty()) return dump(search_error("no search roots"));
        const WideString ripgrep = find_ripgrep();
        return dump(ripgrep.empty() ? search_in_process(roots, request) : run_ripgrep_search(roots, request, ripgrep));
    } catch (...) {
        // Not an object: the dispatcher answers "workspace retrieval failed".
        return {};
    }
}

}  // namespace tarvikapp
