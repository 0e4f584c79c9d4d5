// SSH askpass mode: print the passphrase the parent put in the
// environment and exit. Standard input is never read in this mode.
#pragma once

namespace tarvikapp {

bool askpass_requested();
int run_askpass();

}  // namespace tarvikapp
