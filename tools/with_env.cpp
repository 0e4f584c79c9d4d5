// Starts a program with some environment variables set, passing its
// standard streams and exit code through.
//
//   with_env NAME=VALUE... -- PROGRAM [ARG...]
//
// The variables are set in this process first (SetEnvironmentVariableW on
// Windows) and the program inherits them when it is created. Wine replaces
// LOCALAPPDATA and the other profile folders for every process started
// from Linux, whatever the Linux value; a program started by this one (a
// Windows process) keeps the value given here, which is how tests point
// the Windows build at their own data folder.
#include <string>
#include <vector>

#include "tarvik/platform/command_line.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/stdio.h"

using namespace tarvikapp;

int main(int argc, char** argv) {
    platform::init_process();
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    std::size_t i = 0;
    for (; i < args.size() && args[i] != "--"; ++i) {
        const std::size_t eq = args[i].find('=');
        if (eq == std::string::npos || eq == 0) return 125;
        platform::env_set(args[i].substr(0, eq).c_str(), args[i].substr(eq + 1));
    }
    if (i + 1 >= args.size()) return 125;
    platform::SpawnOptions spawn;
    spawn.program = std::filesystem::path(utf8_to_wide(args[i + 1]));
    spawn.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i + 2), args.end());
    // Children inherit no secret variable unless it is passed on purpose:
    // the ones this launcher was given are meant for the program it starts.
    for (const char* secret : {"TARVIK_BROKER_TOKEN", "TARVIK_SSH_PASSPHRASE"}) {
        if (const auto value = platform::env_value(secret)) spawn.env.emplace_back(secret, *value);
    }
    spawn.in = platform::ChildStream::Inherit;
    spawn.out = platform::ChildStream::Inherit;
    spawn.err = platform::ChildStream::Inherit;
    platform::ChildProcess child;
    if (!child.start(spawn)) return 126;
    const auto code = child.wait(0xFFFFFFFEu);
    return code ? *code : 127;
}
