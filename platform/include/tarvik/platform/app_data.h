// The per-user local application data folder and the few file-system steps
// the application data layout needs: creating a directory path piece by
// piece while tolerating what already exists, and reading a small file
// whole while keeping writers out.
#pragma once

#include <cstdint>
#include <string>

#include "core/utf.h"

namespace tarvikapp::platform {

// The current user's local application data folder in its current
// location. Windows: the shell's known folder. POSIX: $LOCALAPPDATA, else
// $XDG_DATA_HOME, else $HOME/.local/share. Empty when none is known.
WideString local_app_data_folder();

// Expands `path` to a full path and creates every directory along it,
// ignoring failures (existing directories, the root, access denied). True
// when the full path names an existing directory afterwards; false for an
// empty path or one that cannot be expanded.
bool create_directory_path(const WideString& path);

// What a read_file_capped call found. Missing: no such file (or an empty
// path). Empty: a regular file of 0 bytes. Unreadable: something exists
// but could not be read in full (not a regular file, over the cap, access
// denied, held by a writer, a short or failed read).
enum class CappedReadStatus { Read, Missing, Empty, Unreadable };

// The whole content of the regular file `path` when it opens for reading
// (writers excluded on Windows), its size is 1 to `cap` bytes and one read
// delivers it; otherwise empty. A short read gives what was delivered.
std::string read_file_capped(const WideString& path, std::uint64_t cap, CappedReadStatus* status = nullptr);

}  // namespace tarvikapp::platform
