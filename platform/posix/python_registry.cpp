// POSIX systems keep no registry of Python installations: interpreters are
// found on the executable search path only.
#include "tarvik/platform/python_registry.h"

namespace tarvikapp::platform {

std::vector<WideString> registered_python_executables() {
    return {};
}

}  // namespace tarvikapp::platform
