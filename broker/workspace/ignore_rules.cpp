/*
 * Keeps a stack of ignore rules in step with a folder walk and judges one path key at a time
 * against it. begin_root empties the stack and fills it with the folders above the root; the root
 * itself is not among them and comes in through push, like the folders below it. Each push needs
 * its pop, since both adjust the count behind active(). The global excludes file is looked up
 * once, when the first repository shows up, and is kept for later roots. match changes nothing and
 * cuts each key by the level's prefix, so keys must lie below the folders on the stack.
 */
#include "broker/workspace/ignore_rules.h"

#include <optional>

#include "core/ascii.h"

namespace tarvikapp {

namespace {

// `wanted` must be in lower case already: where the platform folds case only `name` is lowered,
// and only its ASCII letters.
bool same_name(std::u16string_view name, std::u16string_view wanted) {
    if (!platform::path_conventions().fold_case_and_separators) return name == wanted;
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (ascii_lower(name[i]) != wanted[i]) return false;
    return true;
}

// Null stands both for an empty read and for a file that yields no pattern, so such a file does
// not make a level count as having rules.
std::shared_ptr<const IgnoreFile> read_ignore_file(const platform::FileSystem& files, const WideString& path) {
    const std::string text = files.read_capped(path, kIgnoreFileCap, nullptr);
    if (text.empty()) return nullptr;
    auto file = std::make_shared<const IgnoreFile>(text);
    if (file->empty()) return nullptr;
    return file;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool equals_ascii_folded(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != lower[i]) return false;
    return true;
}

// core.excludesFile of one configuration file, if it sets it, read the
// way ripgrep reads it rather than with git's full syntax: any line
// "excludesFile = VALUE" (the name in any letter case, under any section),
// VALUE being the rest of the line as written, so a quoted value or one
// followed by a comment names a file that is not there.
std::optional<std::string> excludes_setting(std::string_view text) {
    // A later line replaces an earlier one, but a line with an empty value leaves the earlier
    // value in place.
    std::optional<std::string> found;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!equals_ascii_folded(trim(line.substr(0, eq)), "excludesfile")) continue;
        const std::string_view value = trim(line.substr(eq + 1));
        if (!value.empty()) found = std::string(value);
    }
    return found;
}

// Both slashes and drive forms are accepted on every platform. "C:name" is not absolute, as it
// depends on the drive's current folder.
bool is_absolute(const WideString& path) {
    if (!path.empty() && (path[0] == u'/' || path[0] == u'\\')) return true;
    return path.size() > 2 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

// The folders above `root`, outermost first, stopping at a drive or a
// share: nothing above a share's root is a folder of its own.
std::vector<WideString> ancestors_of(const WideString& root) {
    // "/home/u/p" gives "/home/u", "/home" and "/", which are returned in reverse. "C:\a\b" gives
    // "C:\a" and "C:\"; the next search finds no separator before the drive and stops.
    const bool windows = platform::path_conventions().fold_case_and_separators;
    const char16_t* separators = windows ? u"/\\" : u"/";
    std::vector<WideString> out;
    WideString dir = root;
    while (dir.size() > 1) {
        // Skips separators at the end, so that the search finds the one before the last component.
        // Without this, "C:\" would find its own separator again.
        std::size_t end = dir.size();
        while (end > 1 && std::u16string_view(separators).find(dir[end - 1]) != std::u16string_view::npos)
            --end;
        const std::size_t sep = dir.find_last_of(separators, end - 1);
        if (sep == WideString::npos) break;
        WideString parent = dir.substr(0, sep);
        // The root keeps its separator: an empty string names no folder, and "C:" alone means the
        // drive's current folder.
        if (parent.empty() || parent.back() == u':') parent += dir[sep];
        if (windows && parent.size() >= 2 && (parent[0] == u'\\' || parent[0] == u'/') &&
            (parent[1] == u'\\' || parent[1] == u'/')) {
            // Counts the separators after the leading two. "\\server\share" has one and is kept;
            // "\\server" has none and ends the climb.
            std::size_t parts = 0;
            for (std::size_t i = 2; i < parent.size(); ++i)
                parts += parent[i] == u'\\' || parent[i] == u'/';
            if (parts < 1) break;  // \\server alone
        }
        if (parent == dir) break;
        out.push_back(parent);
        dir = std::move(parent);
    }
    // Collected from the inside out, but `levels_` needs the outermost folder first.
    return {out.rbegin(), out.rend()};
}

}  // namespace

// A root loses its slash as well: "/" becomes "" and "C:\" becomes "C:". Key size plus one is then
// the start of a child's name for roots and for other folders alike.
std::string walk_key(const WideString& path) {
    std::string key = wide_to_utf8(path);
    if (platform::path_conventions().fold_case_and_separators)
        for (char& c : key)
            if (c == '\\') c = '/';
    while (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

WideString global_excludes_path(const platform::FileSystem& files, const GitUserFiles& user) {
    const char16_t separator = platform::path_conventions().separator;
    const auto join = [&](WideString base, std::u16string_view name) {
        if (!base.empty() && base.back() != u'/' && base.back() != separator) base += separator;
        base += name;
        return base;
    };
    WideString config_home = user.xdg_config_home;
    if (config_home.empty() && !user.home.empty()) config_home = join(user.home, u".config");

    std::optional<std::string> setting;
    // The order matters: a value in the second file replaces one from the first, and a file that
    // does not set it leaves the first value standing.
    for (const WideString& config : {config_home.empty() ? WideString() : join(join(config_home, u"git"), u"config"),
                                     user.home.empty() ? WideString() : join(user.home, u".gitconfig")}) {
        if (config.empty()) continue;
        const std::string text = files.read_capped(config, kIgnoreFileCap, nullptr);
        if (auto value = excludes_setting(text)) setting = std::move(value);
    }
    // Once a setting is found it is final. If it needs an unknown home folder or is relative, the
    // result is empty and the default git/ignore is not tried.
    if (setting) {
        if (setting->starts_with("~/")) {
            if (user.home.empty()) return {};
            return join(user.home, utf8_to_wide(setting->substr(2)));
        }
        WideString path = utf8_to_wide(*setting);
        // A relative name would depend on the current folder.
        return is_absolute(path) ? path : WideString();
    }
    if (config_home.empty()) return {};
    return join(join(config_home, u"git"), u"ignore");
}

IgnoreStack::IgnoreStack(const platform::FileSystem& files, const GitUserFiles* user) : files_(files), user_(user) {}

IgnoreLevel IgnoreStack::read_level(const WideString& directory, std::size_t key_size, bool has_ignore,
                                    bool has_rgignore, bool has_gitignore, bool git_folder, bool git_any) const {
    const char16_t separator = platform::path_conventions().separator;
    const auto join = [&](std::u16string_view name) {
        WideString path = directory;
        if (path.empty() || (path.back() != u'/' && path.back() != separator)) path += separator;
        path += name;
        return path;
    };
    IgnoreLevel level;
    // Skips the folder's key and the slash after it. For the key "/w/p" the prefix is 5, so
    // "/w/p/src/a.c" is matched as "src/a.c".
    level.prefix = key_size + 1;
    if (has_rgignore) level.rgignore = read_ignore_file(files_, join(u".rgignore"));
    if (has_ignore) level.ignore = read_ignore_file(files_, join(u".ignore"));
    if (has_gitignore) level.gitignore = read_ignore_file(files_, join(u".gitignore"));
    // In linked worktrees and submodules .git is a file, so any kind of .git marks a repository,
    // but the exclude file is looked for only inside a real folder.
    level.repository = git_folder || git_any;
    if (git_folder) {
        WideString exclude = join(u".git");
        for (const char16_t* part : {u"info", u"exclude"}) {
            exclude += separator;
            exclude += part;
        }
        level.exclude = read_ignore_file(files_, exclude);
    }
    return level;
}

void IgnoreStack::load_global() {
    // Set before anything can return, so a missing user or file is not looked up again for the
    // next repository.
    global_loaded_ = true;
    if (user_ == nullptr) return;
    const WideString path = global_excludes_path(files_, *user_);
    if (!path.empty()) global_ = read_ignore_file(files_, path);
}

void IgnoreStack::begin_root(const WideString& canonical_root, const std::string& root_key) {
    levels_.clear();
    active_ = 0;
    for (const WideString& dir : ancestors_of(canonical_root)) {
        const char16_t separator = platform::path_conventions().separator;
        WideString git = dir;
        if (git.back() != u'/' && git.back() != separator) git += separator;
        git += u".git";
        const platform::FileType type = files_.file_type(git);
        const std::size_t key_size = walk_key(dir).size();
        // A key longer than the root's cannot be the start of any key below the root, so such a
        // level could not be applied.
        if (key_size > root_key.size()) continue;
        // There is no listing for these folders, so all three files are tried by name.
        IgnoreLevel level = read_level(dir, key_size, true, true, true, type == platform::FileType::Directory,
                                       type != platform::FileType::NotFound && type != platform::FileType::Error);
        if (level.repository && !global_loaded_) load_global();
        active_ += level.any();
        levels_.push_back(std::move(level));
    }
}

// Uses the listing the walk already has, so no ignore file is opened in a folder that does not
// show one.
void IgnoreStack::push(const WideString& directory, std::size_t key_size,
                       const std::vector<platform::DirectoryEntry>& entries) {
    bool has_ignore = false, has_rgignore = false, has_gitignore = false, git_folder = false, git_any = false;
    for (const auto& entry : entries) {
        const std::u16string_view name = entry.name;
        // ".git" is the shortest name looked for; most entries are passed over here.
        if (name.size() < 4 || name[0] != u'.') continue;
        const bool file = entry.kind == platform::EntryKind::Regular || entry.kind == platform::EntryKind::Link;
        if (file && same_name(name, u".ignore")) has_ignore = true;
        if (file && same_name(name, u".rgignore")) has_rgignore = true;
        if (file && same_name(name, u".gitignore")) has_gitignore = true;
        if (same_name(name, u".git")) {
            git_any = true;
            git_folder = git_folder || entry.kind == platform::EntryKind::Directory;
        }
    }
    IgnoreLevel level;
    if (has_ignore || has_rgignore || has_gitignore || git_any) {
        level = read_level(directory, key_size, has_ignore, has_rgignore, has_gitignore, git_folder, git_any);
        if (level.repository && !global_loaded_) load_global();
    }
    // Set even when nothing was read. The level is pushed without rules too, so that pop always
    // removes the level of the folder being left.
    level.prefix = key_size + 1;
    active_ += level.any();
    levels_.push_back(std::move(level));
}

void IgnoreStack::pop() {
    // Needs a level on the stack, and takes away exactly what was added for it, as levels do not
    // change once pushed.
    active_ -= levels_.back().any();
    levels_.pop_back();
}

IgnoreMatch IgnoreStack::match(std::string_view key, bool is_directory) const {
    const auto relative = [&](const IgnoreLevel& level) {
        return level.prefix <= key.size() ? key.substr(level.prefix) : std::string_view();
    };
    // One kind is asked through all levels before the next kind starts, so an .rgignore in an
    // outer folder wins over an .ignore in a deeper one.
    for (auto kind : {&IgnoreLevel::rgignore, &IgnoreLevel::ignore}) {
        for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
            const auto& file = (*it).*kind;
            if (!file) continue;
            const IgnoreMatch m = file->match(relative(*it), is_directory);
            if (m != IgnoreMatch::None) return m;
        }
    }
    // Finds the innermost repository. Without one, .gitignore files on the stack have no say, and
    // neither does the global file.
    auto repository = levels_.rbegin();
    while (repository != levels_.rend() && !repository->repository)
        ++repository;
    if (repository == levels_.rend()) return IgnoreMatch::None;
    // Needs no end test, because `repository` is known to be on the stack. Its own .gitignore is
    // asked before the loop stops, and those of folders above it are not, so a nested repository
    // is not ruled by the outer one.
    for (auto it = levels_.rbegin();; ++it) {
        if (it->gitignore) {
            const IgnoreMatch m = it->gitignore->match(relative(*it), is_directory);
            if (m != IgnoreMatch::None) return m;
        }
        if (it == repository) break;
    }
    if (repository->exclude) {
        const IgnoreMatch m = repository->exclude->match(relative(*repository), is_directory);
        if (m != IgnoreMatch::None) return m;
    }
    // The global file has no folder of its own here, so its anchored patterns are read from the
    // repository's root.
    if (global_) return global_->match(relative(*repository), is_directory);
    return IgnoreMatch::None;
}

}  // namespace tarvikapp
