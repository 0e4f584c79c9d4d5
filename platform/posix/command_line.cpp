/*
 * Copies the arguments after argv[0] into strings, giving an empty list when argc is 1.
 */
#include "tarvik/platform/command_line.h"

namespace tarvikapp::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

}  // namespace tarvikapp::platform
