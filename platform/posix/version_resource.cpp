// ELF executables have no version resource or manifest: nothing to read.
#include "tarvik/platform/version_resource.h"

namespace tarvikapp::platform {

bool executables_carry_version_resources() {
    return false;
}

bool read_version_resource(const std::filesystem::path&, VersionResource&, std::string* error) {
    if (error) *error = "executables on this system carry no version resource";
    return false;
}

}  // namespace tarvikapp::platform
