#include "broker/server/askpass.h"

#include <string>

#include "core/secure_wipe.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/stdio.h"

namespace tarvikapp {

bool askpass_requested() {
    const std::string mode = platform::env_fixed("TARVIK_SSH_ASKPASS_MODE", 8);
    return !mode.empty() && mode[0] == '1';
}

int run_askpass() {
    // A passphrase of 4096 or more UTF-16 units counts as missing.
    std::string passphrase = platform::env_fixed("TARVIK_SSH_PASSPHRASE", 4096);
    if (passphrase.empty()) return 1;
    // The line is made in a buffer sized for it up front: appending the line
    // feed to the passphrase could move it and leave the old copy unwiped.
    std::string line;
    line.reserve(passphrase.size() + 1);
    line.append(passphrase);
    line.push_back('\n');
    secure_wipe(passphrase);
    int result = 1;
    if (platform::stdout_present() && platform::write_stdout(line.data(), line.size())) result = 0;
    secure_wipe(line);
    return result;
}

}  // namespace tarvikapp
