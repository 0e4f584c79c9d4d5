// Deleting a folder with everything in it, without ever following a link.
//
// A folder that the desktop application owns may hold (or be) a symbolic
// link or a junction to somewhere else entirely. Deleting "through" such a
// link would empty the folder it points to, so links are always removed as
// links: their targets, and everything in them, survive.
#pragma once

#include "core/utf.h"

namespace tarvikapp::platform {

// Removes `path`: a link (symbolic link, junction) or a file is removed
// itself; a folder is removed, and when it is not empty its contents are
// removed the same way first. Errors are passed over (an entry that cannot
// be removed stays, and so do the folders above it). True when nothing is
// left at `path` afterwards.
bool remove_tree_no_follow(const WideString& path);

}  // namespace tarvikapp::platform
