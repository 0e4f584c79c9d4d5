// The Project Scope: the ordered root folders local tools may touch,
// loaded afresh for every local tool call.
#pragma once

#include <string>
#include <vector>

namespace tarvikapp {

using ProjectScope = std::vector<std::string>;

ProjectScope load_project_scope();
ProjectScope select_scope_roots(const ProjectScope& scope, const std::string& selector);

}  // namespace tarvikapp
