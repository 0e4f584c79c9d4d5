// What a workspace tool call is given from outside: the Project Scope as
// loaded for this call, the file system to walk and read, and how to find
// ripgrep. Built once per call by the server, the only reader of the
// environment; tests build their own.
#pragma once

#include <functional>

#include "broker/workspace/project_scope.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

struct WorkspaceContext {
    ProjectScope scope;
    const platform::FileSystem* files = &platform::system_file_system();
    // ripgrep's path, empty when it is not installed (the in-process
    // engine searches then). Asked only when a search runs.
    std::function<WideString()> find_ripgrep;
};

}  // namespace tarvikapp
