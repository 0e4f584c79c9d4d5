// This program's own command-line arguments, as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace tarvikapp::platform {

// The arguments after the program name. On Windows they are parsed from
// the wide command line (the C runtime's narrow argv loses characters
// outside the ANSI code page); elsewhere they are argv as given.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace tarvikapp::platform
