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
    std::string text = platform::env_fixed("TARVIK_SSH_PASSPHRASE", 4096);
    if (text.empty()) return 1;
    text.push_back('\n');
    int result = 1;
    if (platform::stdout_present() && platform::write_stdout(text.data(), text.size())) result = 0;
    secure_wipe(text);
    return result;
}

}  // namespace tarvikapp
