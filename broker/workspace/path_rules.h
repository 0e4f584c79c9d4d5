// Path comparisons, the two name rules (excluded directories, sensitive
// files) and containment, shared by the workspace tools. Paths are UTF-16,
// as the operating system's file APIs take them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

// ASCII lower case, '\' turned into '/': the form paths compare in.
WideString path_key(std::u16string_view path);

// Whether `path` lies inside `root` once both are in their weakly
// canonical form on `files` (links resolved); false when either has none.
bool is_within_root(const platform::FileSystem& files, const WideString& path, const WideString& root);
// Containment of two paths already in weakly canonical form (the test
// is_within_root makes after canonicalising both). Windows compares keys;
// POSIX compares as written, since there letter case and '\' are part of
// a name.
bool canonical_within(const WideString& canonical_path, const WideString& canonical_root);
bool is_sensitive_file(const WideString& path);
// How much of a file's opening opens_private_key_block looks at.
inline constexpr std::size_t kKeyBlockHeadBytes = 4096;
// Whether `head`, the opening bytes of a file, holds the opening boundary
// line of a private key block of any label (RSA, EC, OPENSSH, ENCRYPTED,
// PGP ... BLOCK): a key whose file name says nothing of it. Tools that
// refuse sensitive files refuse such a file the same way.
bool opens_private_key_block(std::string_view head);
// The check made on a file after it was opened, by every tool that reads
// files: the system's final path of the open file (links, short names,
// trailing dots and letter case all resolved) must lie inside the
// canonical root and must not be a sensitive file. Either value missing
// fails the check.
bool opened_file_acceptable(const std::optional<WideString>& final_path,
                            const std::optional<WideString>& canonical_root);
bool is_excluded_directory(const WideString& path);
// The first exclusion list, in order (for search exclusion globs).
const std::vector<WideString>& excluded_directory_names();

}  // namespace tarvikapp
