// Python interpreters recorded by their installers in the Windows registry.
#pragma once

#include <vector>

#include "core/utf.h"

namespace tarvikapp::platform {

// The `ExecutablePath` value of the key
// Software\Python\PythonCore\<version>\InstallPath of every version:
// the current user's first, then the local machine's, each in enumeration
// order. Values are returned unchecked (they may name files that no longer
// exist). Empty on systems without such a registry.
std::vector<WideString> registered_python_executables();

}  // namespace tarvikapp::platform
