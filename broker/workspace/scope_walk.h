// The tree walk shared by workspace_find_files and the in-process search:
// every regular file physically below the Project Scope's roots, less the
// excluded directories and the sensitive files, and less what the
// repository's ignore files leave out and hidden names, so that both see
// the set ripgrep searches by default.
#pragma once

#include <functional>

#include "broker/workspace/ignore_rules.h"
#include "broker/workspace/project_scope.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

// Called with the canonical root and a file's full path; false ends the walk.
using ScopeFileVisitor = std::function<bool(const WideString& canonical_root, const WideString& file_path)>;

struct ScopeWalkOptions {
    // Where the global excludes file is found; none without it.
    const GitUserFiles* git_user = nullptr;
    // Files the caller's own filters select: offered even when their name
    // is hidden or ignored (never one inside a folder that is). Empty: none.
    std::function<bool(const WideString& file_path)> selected;
    // False walks everything but the excluded folders and sensitive files.
    bool apply_ignore_rules = true;
};

// Each root in turn, on `files`. A root with no canonical form or that is
// no folder is passed over; a folder that may not be listed is passed over;
// a listing that fails otherwise ends its root after the entries it gave.
void walk_scope_files(const platform::FileSystem& files, const ProjectScope& roots, const ScopeFileVisitor& visitor,
                      const ScopeWalkOptions& options = {});

}  // namespace tarvikapp
