/*
 * Takes the arguments from the process's wide command line and converts each with from_wide,
 * leaving main's narrow parameters unused.
 */
#include "tarvik/platform/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include "wide.h"

namespace tarvikapp::platform {

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (list == nullptr) return args;
    // Entry 0 is the program name.
    for (int i = 1; i < count; ++i)
        args.push_back(from_wide(list[i]));
    ::LocalFree(list);
    return args;
}

}  // namespace tarvikapp::platform
