// The tree walk shared by workspace_find_files and the in-process search.
// Depth first, in the file system's own order, with an explicit stack so a
// deep tree cannot exhaust the call stack. Links (and junctions) are never
// reported or entered: the walk only sees what physically lies below the root.
#include "broker/workspace/scope_walk.h"

#include <utility>

#include "broker/workspace/path_rules.h"

namespace tarvikapp {

namespace {

struct Frame {
    WideString directory;
    std::vector<platform::DirectoryEntry> entries;
    std::size_t next = 0;
    bool failed = false;  // the listing broke off: end the root after these
};

// Into `path`, whose storage is reused from file to file.
void join(WideString& path, const WideString& directory, const WideString& name, char16_t separator) {
    path.assign(directory);
    if (path.empty() || (path.back() != u'/' && path.back() != separator)) path += separator;
    path += name;
}

// False when the listing failed for a reason other than permission, which
// ends the current root.
bool push_directory(const platform::FileSystem& files, std::vector<Frame>& stack, WideString directory) {
    Frame frame;
    frame.directory = std::move(directory);
    const platform::ListStatus status = files.list_directory(frame.directory, frame.entries);
    if (status == platform::ListStatus::AccessDenied) return true;
    frame.failed = status == platform::ListStatus::Failed;
    if (frame.failed && frame.entries.empty()) return false;
    stack.push_back(std::move(frame));
    return true;
}

}  // namespace

void walk_scope_files(const platform::FileSystem& files, const ProjectScope& roots, const ScopeFileVisitor& visitor) {
    const char16_t separator = platform::path_conventions().separator;
    for (const auto& root_text : roots) {
        const auto root = files.weakly_canonical(utf8_to_wide(root_text));
        if (!root || files.file_type(*root) != platform::FileType::Directory) continue;
        std::vector<Frame> stack;
        WideString path;
        if (!push_directory(files, stack, *root)) continue;
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.entries.size()) {
                if (top.failed) break;
                stack.pop_back();
                continue;
            }
            const platform::DirectoryEntry& entry = top.entries[top.next++];
            join(path, top.directory, entry.name, separator);
            if (entry.kind == platform::EntryKind::Directory) {
                if (is_excluded_directory(path)) continue;
                if (!push_directory(files, stack, std::move(path))) break;
            } else if (entry.kind == platform::EntryKind::Regular) {
                if (is_sensitive_file(path)) continue;
                if (!visitor(*root, path)) return;
            }
        }
    }
}

}  // namespace tarvikapp
