// What a workspace tool call is given from outside: the Project Scope as
// loaded for this call, the host it walks and reads the files on (and
// finds and starts ripgrep on), and the call's control. Built once per call
// by the server, the only reader of the environment; tests build their
// own, with a fake host.
#pragma once

#include "broker/workspace/ignore_rules.h"
#include "broker/workspace/project_scope.h"
#include "core/call_control.h"
#include "tarvik/platform/host.h"

namespace tarvikapp {

struct WorkspaceContext {
    ProjectScope scope;
    // Never defaulted: whoever builds the context says which machine the
    // call sees (system_host() or a test's).
    const platform::Host* host = nullptr;
    // The call's cancel flag and waiting hook, for the waits on ripgrep.
    CallControl* control = &uncancelled_call();
    // Where the user's git configuration lives (for the global excludes file).
    GitUserFiles git_user = {};
};

}  // namespace tarvikapp
