// Children still running when their call is over (a search that was
// stopped early while the engine goes on walking its tree) are handed here
// and waited for off the call's thread, so each is reaped as soon as it
// ends and none is left behind as a dead entry in the process table. None
// is ended by force. One thread, started with the first child, looks at
// every child it holds ten times a second; a child still running when this
// process exits is left to the system.
#pragma once

#include <cstddef>
#include <memory>

#include "tarvik/platform/child.h"

namespace tarvikapp::platform {

void reap_when_ended(std::unique_ptr<Child> child);

// How many handed-over children have not ended yet.
std::size_t children_awaiting_reaping();

}  // namespace tarvikapp::platform
