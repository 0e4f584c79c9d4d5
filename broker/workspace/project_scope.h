// The Project Scope: the ordered root folders local tools may touch,
// loaded afresh for every tool call from what the environment gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tarvik/platform/file_system.h"

namespace tarvikapp {

using ProjectScope = std::vector<std::string>;

// The scope from the values of TARVIK_WORKSPACE_SCOPE_FILE and
// TARVIK_WORKSPACE_ROOTS (none: the variable is not set). A set scope-file
// variable decides alone, even when it is empty or names a file that
// cannot be used; the file is read here, through `files`.
ProjectScope load_project_scope(const platform::FileSystem& files, const std::optional<std::string>& scope_file,
                                const std::optional<std::string>& inline_roots);
ProjectScope select_scope_roots(const ProjectScope& scope, const std::string& selector);

}  // namespace tarvikapp
