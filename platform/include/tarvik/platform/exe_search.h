// Finding a program to start by its file name.
//
// The current directory is never searched, and neither is a PATH entry
// that is not absolute (it would resolve against the current directory):
// agents start tarvik-broker inside project checkouts, and a checkout must
// not be able to plant a program that we would run.
#pragma once

#include <string_view>
#include <vector>

#include "core/utf.h"

namespace tarvikapp::platform {

// The full path of the first file named `file_name` found in, in order:
// this program's own directory; on Windows the system directory, the
// 16-bit system directory and the Windows directory; then every absolute
// directory of PATH. The file must exist and not be a directory (on POSIX
// it must also be executable). Empty when there is none.
WideString find_executable(std::u16string_view file_name);

// The folders find_executable looks in, in its order: what decides which
// program a name finds, read without looking at any file.
std::vector<WideString> executable_search_folders();

// The file name of a program called `stem` on this system: "vorlen.exe" on
// Windows, "vorlen" elsewhere.
WideString executable_file_name(std::u16string_view stem);

}  // namespace tarvikapp::platform
