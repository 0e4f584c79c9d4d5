// What a tarvik_terminal call is given from outside: where the desktop
// application keeps its recordings, where its policy files are, the host
// to read them through and the call's control. Built once per call by the
// server.
#pragma once

#include "broker/policy/app_data_paths.h"
#include "core/call_control.h"
#include "core/utf.h"
#include "tarvik/platform/host.h"

namespace tarvikapp {

struct TerminalContext {
    // The TarvikApp folder that holds the store root (terminal-sessions)
    // and the visible-terminal and retention files; empty when unknown, so
    // the store is absent (never taken relative to the current directory).
    WideString app_folder;
    // The data layout: the policy and Safe Guard settings files.
    AppDataPaths data;
    // Never defaulted. Both changes a call makes go through it too (the
    // data layout's directories made before the policy is read, an expired
    // session folder deleted, never through a link), so a store held in a
    // fake host is changed there, never on the disk.
    const platform::Host* host = nullptr;
    CallControl* control = &uncancelled_call();
};

}  // namespace tarvikapp
