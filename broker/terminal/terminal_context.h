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
    // The two changes a call makes, which go with `files` (a store held in
    // memory is changed in memory, never on the disk): the data layout's
    // directories made before the policy is read, and an expired session
    // folder deleted, never through a link.
    std::function<void(const AppDataPaths&)> make_directories = make_app_data_directories;
    std::function<bool(const WideString&)> remove_folder = platform::remove_tree_no_follow;
};

}  // namespace tarvikapp
