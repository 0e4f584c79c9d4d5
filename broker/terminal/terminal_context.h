// What a tarvik_terminal call is given from outside: where the desktop
// application keeps its recordings, where its policy files are, and the
// file system to read them through. Built once per call by the server.
#pragma once

#include <functional>

#include "broker/policy/app_data_paths.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"
#include "tarvik/platform/remove_tree.h"

namespace tarvikapp {

struct TerminalContext {
    // The TarvikApp folder that holds the store root (terminal-sessions)
    // and the visible-terminal and retention files; empty when unknown, so
    // the store is absent (never taken relative to the current directory).
    WideString app_folder;
    // The data layout: the policy and Safe Guard settings files.
    AppDataPaths data;
    const platform::FileSystem* files = &platform::system_file_system();
    // Deletes an expired session folder, never through a link: the one
    // change the store makes. It goes with `files`, so that a store held
    // in memory is pruned in memory and never on the disk.
    std::function<bool(const WideString&)> remove_folder = platform::remove_tree_no_follow;
};

}  // namespace tarvikapp
