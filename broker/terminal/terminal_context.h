// What a tarvik_terminal call is given from outside: where the desktop
// application keeps its recordings, where its policy files are, and the
// file system to read them through. Built once per call by the server.
#pragma once

#include "broker/policy/app_data_paths.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

struct TerminalContext {
    // The TarvikApp folder that holds the store root (terminal-sessions)
    // and the visible-terminal and retention files; empty when unknown, so
    // the store is absent (never taken relative to the current directory).
    WideString app_folder;
    // The data layout: the policy and Safe Guard settings files.
    AppDataPaths data;
    const platform::FileSystem* files = &platform::system_file_system();
};

}  // namespace tarvikapp
