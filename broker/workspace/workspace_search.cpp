#include "broker/workspace/workspace_search.h"

namespace tarvikapp {

// Placeholder until the search engines land; "" reads as a failed retrieval.
std::string run_workspace_search(const ProjectScope&, const WorkspaceSearchRequest&) { return {}; }

}  // namespace tarvikapp
