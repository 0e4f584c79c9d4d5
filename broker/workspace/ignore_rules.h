// Which files a repository's ignore files leave out, as the walk meets
// folders. Each folder may hold a .rgignore, an .ignore and a .gitignore;
// a folder holding .git is a repository root with its .git/info/exclude;
// the user's global excludes file comes from their git configuration. The
// folders above a walked root count too. For one path the kinds are asked
// in turn, and within a kind the deepest folder that matches decides:
// .rgignore, then .ignore (both anywhere), then, only inside a repository,
// .gitignore up to the nearest repository root, its exclude file and the
// global file. Whitelisting wins over the hidden-name rule: the walk asks
// here first.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "broker/workspace/gitignore.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

// Where the user's git configuration lives, as the environment says.
struct GitUserFiles {
    WideString home;             // the user's home folder; empty when unknown
    WideString xdg_config_home;  // empty when not set
};

// A path as the rules see it: UTF-8, '/' between components (also for
// '\' where that separates them), no trailing '/'.
std::string walk_key(const WideString& path);

// The largest ignore or configuration file read; a larger one is passed over.
inline constexpr std::uint64_t kIgnoreFileCap = 8388608;

// The global excludes file: core.excludesFile of the user's git
// configuration (the XDG file, then ~/.gitconfig, the later one winning;
// its value as written, "~/" meaning the home folder), else git/ignore in
// the XDG configuration folder (~/.config by default).
// Empty when no home folder is known and nothing names one.
WideString global_excludes_path(const platform::FileSystem& files, const GitUserFiles& user);

// The rules of one folder.
struct IgnoreLevel {
    std::size_t prefix = 0;  // bytes of the folder's key before its children's names
    bool repository = false;
    std::shared_ptr<const IgnoreFile> rgignore, ignore, gitignore, exclude;
    bool any() const { return repository || rgignore || ignore || gitignore; }
};

// The rule stack of one walk. Paths are keys: the folder's absolute path
// as UTF-8 with '/' between components (no trailing '/').
class IgnoreStack {
public:
    IgnoreStack(const platform::FileSystem& files, const GitUserFiles* user);

    // The folders above a root, read anew for each root.
    void begin_root(const WideString& canonical_root, const std::string& root_key);
    // A folder entered, with its listing; pop() when it is left.
    void push(const WideString& directory, std::size_t key_size, const std::vector<platform::DirectoryEntry>& entries);
    void pop();

    // Whether any rule can apply below the current folder.
    bool active() const { return active_ > 0; }
    IgnoreMatch match(std::string_view key, bool is_directory) const;

private:
    IgnoreLevel read_level(const WideString& directory, std::size_t key_size, bool has_ignore, bool has_rgignore,
                           bool has_gitignore, bool git_folder, bool git_any) const;
    void load_global();

    const platform::FileSystem& files_;
    const GitUserFiles* user_;
    bool global_loaded_ = false;
    std::shared_ptr<const IgnoreFile> global_;
    std::vector<IgnoreLevel> levels_;  // outermost first
    std::size_t active_ = 0;           // levels with any rule
};

}  // namespace tarvikapp
