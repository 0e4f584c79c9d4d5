// The tree walk shared by workspace_find_files and the in-process search.
// Depth first, in the file system's own order, with an explicit stack so a
// deep tree cannot exhaust the call stack. Links (and junctions) are never
// reported or entered: the walk only sees what physically lies below the root.
//
// Each entry is judged in this order: the excluded folder names and the
// sensitive-file rule (always), the caller's selection (files only), the
// ignore rules (a whitelisting line brings a hidden name back), then the
// hidden-name rule. An ignored or hidden folder is not entered, so nothing
// below it can come back.
#include "broker/workspace/scope_walk.h"

#include <utility>

#include "broker/workspace/path_rules.h"

namespace tarvikapp {

namespace {

struct Frame {
    WideString directory;
    std::vector<platform::DirectoryEntry> entries;
    std::size_t next = 0;
    std::size_t key_size = 0;  // the folder's key in the walk's key buffer
    bool failed = false;       // the listing broke off: end the root after these
};

// Into `path`, whose storage is reused from file to file.
void join(WideString& path, const WideString& directory, const WideString& name, char16_t separator) {
    path.assign(directory);
    if (path.empty() || (path.back() != u'/' && path.back() != separator)) path += separator;
    path += name;
}

bool hidden(const WideString& name) {
    return !name.empty() && name[0] == u'.';
}

class Walk {
public:
    Walk(const platform::FileSystem& files, const ScopeWalkOptions& options)
        : files_(files), options_(options), rules_(files, options.git_user) {}

    // False when the visitor ended the walk.
    bool root(const WideString& root, const ScopeFileVisitor& visitor) {
        key_ = walk_key(root);
        if (options_.apply_ignore_rules) rules_.begin_root(root, key_);
        stack_.clear();
        if (!push(root, key_.size())) return true;
        WideString path;
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next == top.entries.size()) {
                if (top.failed) break;
                pop();
                continue;
            }
            const platform::DirectoryEntry& entry = top.entries[top.next++];
            join(path, top.directory, entry.name, separator_);
            if (entry.kind == platform::EntryKind::Directory) {
                if (is_excluded_directory(path)) continue;
                const std::size_t key_size = entry_key(top, entry.name);
                if (!admitted(entry.name, true)) continue;
                if (!push(std::move(path), key_size)) break;
            } else if (entry.kind == platform::EntryKind::Regular) {
                if (is_sensitive_file(path)) continue;
                const bool selected = options_.selected && options_.selected(path);
                if (!selected) {
                    if (rules_.active()) entry_key(top, entry.name);
                    if (!admitted(entry.name, false)) continue;
                }
                if (!visitor(root, path)) return false;
            }
        }
        return true;
    }

private:
    // The entry's key, left in the key buffer; its size.
    std::size_t entry_key(const Frame& top, const WideString& name) {
        key_.resize(top.key_size);
        key_ += '/';
        // Most names are ASCII: no converted copy for them.
        bool ascii = true;
        for (const char16_t c : name)
            ascii = ascii && c < 0x80;
        if (ascii) {
            for (const char16_t c : name)
                key_ += static_cast<char>(c);
        } else {
            key_ += wide_to_utf8(name);
        }
        return key_.size();
    }

    // The key buffer holds the entry's key when the rules are active.
    bool admitted(const WideString& name, bool is_directory) const {
        if (!options_.apply_ignore_rules) return true;
        if (rules_.active()) {
            const IgnoreMatch m = rules_.match(key_, is_directory);
            if (m == IgnoreMatch::Ignore) return false;
            if (m == IgnoreMatch::Whitelist) return true;
        }
        return !hidden(name);
    }

    // False when the listing failed for a reason other than permission,
    // which ends the current root.
    bool push(WideString directory, std::size_t key_size) {
        Frame frame;
        frame.directory = std::move(directory);
        frame.key_size = key_size;
        const platform::ListStatus status = files_.list_directory(frame.directory, frame.entries);
        if (status == platform::ListStatus::AccessDenied) return true;
        frame.failed = status == platform::ListStatus::Failed;
        if (frame.failed && frame.entries.empty()) return false;
        if (options_.apply_ignore_rules) rules_.push(frame.directory, key_size, frame.entries);
        stack_.push_back(std::move(frame));
        return true;
    }

    void pop() {
        if (options_.apply_ignore_rules) rules_.pop();
        stack_.pop_back();
    }

    const platform::FileSystem& files_;
    const ScopeWalkOptions& options_;
    IgnoreStack rules_;
    const char16_t separator_ = platform::path_conventions().separator;
    std::vector<Frame> stack_;
    std::string key_;
};

}  // namespace

void walk_scope_files(const platform::FileSystem& files, const ProjectScope& roots, const ScopeFileVisitor& visitor,
                      const ScopeWalkOptions& options) {
    Walk walk(files, options);
    for (const auto& root_text : roots) {
        const auto root = files.weakly_canonical(utf8_to_wide(root_text));
        if (!root || files.file_type(*root) != platform::FileType::Directory) continue;
        if (!walk.root(*root, visitor)) return;
    }
}

}  // namespace tarvikapp
