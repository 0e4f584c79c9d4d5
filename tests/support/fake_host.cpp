/*
 * Stands in for the operating system in tests: a tree of nodes in memory answers file questions,
 * while a hand-moved clock, preset lookups and supplied children answer the rest. Setup calls
 * shape the tree and the answers by text alone, without following links. A file query records
 * itself, checks the path's lexical key against the refusals, walks the tree with resolve() and
 * turns the outcome into the platform's status values. mutex_ guards the call records, queued
 * children and recorded starts, but the tree and the refusals are touched without it, so build
 * them before other threads use the host.
 */
#include "tests/support/fake_host.h"

#include <algorithm>
#include <deque>

namespace tarvikapp::testing {

using platform::CappedReadStatus;
using platform::DirectoryEntry;
using platform::EntryKind;
using platform::FileType;
using platform::ListStatus;
using platform::SharedReadFile;

namespace {

// One flag switches drive roots, backslashes and case folding together, so the tree follows
// whatever conventions the platform layer reports.
bool windows_style() {
    return platform::path_conventions().fold_case_and_separators;
}

// Without the Windows conventions a backslash is an ordinary character in a name.
bool is_separator(char16_t c) {
    return c == u'/' || (windows_style() && c == u'\\');
}

bool is_drive(std::u16string_view s) {
    return s.size() >= 2 && s[1] == u':' && ((s[0] >= u'a' && s[0] <= u'z') || (s[0] >= u'A' && s[0] <= u'Z'));
}

// Runs of separators count as one and those at the ends vanish: "/a//b/" gives "a" and "b". "."
// and ".." are kept for the caller to deal with.
std::vector<WideString> split_relative(std::u16string_view path) {
    std::vector<WideString> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i]))
            ++i;
        std::size_t j = i;
        while (j < path.size() && !is_separator(path[j]))
            ++j;
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j;
    }
    return parts;
}

// "." and ".." resolved by the text alone; ".." at the root stays there.
std::vector<WideString> normalise(const std::vector<WideString>& parts) {
    std::vector<WideString> out;
    for (const auto& p : parts) {
        if (p == u".") continue;
        if (p == u"..") {
            // Under Windows conventions the first element is the drive, which ".." must not
            // remove: "C:", "..", "x" becomes "C:", "x".
            if (out.size() > (windows_style() ? 1u : 0u)) out.pop_back();
            continue;
        }
        out.push_back(p);
    }
    return out;
}

// The components of an absolute path (on Windows the drive first, and "."
// and ".." already resolved by the text, as the system does before it
// looks); none for a relative, UNC or device path.
std::optional<std::vector<WideString>> split_absolute(const WideString& path) {
    if (path.empty() || path.find(u'\0') != WideString::npos) return std::nullopt;
    if (!windows_style()) {
        if (path[0] != u'/') return std::nullopt;
        // The dots stay in here because resolve() has to apply ".." after following links;
        // dropping them by text would turn "/link/../x" into "/x" even where the link leads to
        // another folder.
        return split_relative(path);
    }
    const std::u16string_view p(path);
    // The separator after the colon is required, so the drive-relative "C:x" and the bare "C:" are
    // refused along with relative and UNC paths.
    if (!is_drive(p) || p.size() < 3 || !is_separator(p[2])) return std::nullopt;
    std::vector<WideString> parts{WideString(p.substr(0, 2))};
    for (auto& c : split_relative(p.substr(3)))
        parts.push_back(std::move(c));
    return normalise(parts);
}

// Folds ASCII letters only; names that differ in the case of other letters stay different.
WideString fold(const WideString& name) {
    if (!windows_style()) return name;
    WideString out = name;
    for (auto& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

// The lexical key a refusal or a call record is compared by.
std::vector<WideString> key_of(const WideString& path) {
    // Works on the text without looking at the tree, so a path through a link and the path of its
    // target have different keys. A path that is not absolute gives an empty key.
    const auto parts = split_absolute(path);
    if (!parts) return {};
    std::vector<WideString> key = normalise(*parts);
    for (auto& k : key)
        k = fold(k);
    return key;
}

// Puts components back into an absolute path: "C:", "a", "b" gives "C:\a\b". No components means
// the root on POSIX, but an empty string on Windows, where there is no root without a drive.
WideString join(const std::vector<WideString>& parts) {
    if (!windows_style()) {
        WideString out;
        for (const auto& p : parts) {
            out += u'/';
            out += p;
        }
        return out.empty() ? WideString(u"/") : out;
    }
    if (parts.empty()) return WideString();
    WideString out = parts[0];
    out += u'\\';
    // The backslash after the drive is already written, so a further one is needed only from the
    // second name on.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) out += u'\\';
        out += parts[i];
    }
    return out;
}

}  // namespace

WideString memory_path(std::string_view relative) {
    WideString out = windows_style() ? WideString(u"C:\\") : WideString(u"/");
    for (const auto& part : split_relative(utf8_to_wide(relative))) {
        // The root already ends in a separator; adding another before the first part would double
        // it.
        if (out.back() != u'/' && out.back() != u'\\') out += platform::path_conventions().separator;
        out += part;
    }
    return out;
}

std::string memory_path_text(std::string_view relative) {
    return wide_to_utf8(memory_path(relative));
}

// The kind decides which member counts: children for a folder, bytes for a file, target for a
// link. Each node owns its children, so erasing one frees everything below it and leaves plain
// pointers into that part dangling.
struct FakeHost::Node {
    enum class Kind { Folder, File, Link, Special };
    Kind kind = Kind::Folder;
    WideString name;
    std::string bytes;
    WideString target;
    std::vector<std::unique_ptr<Node>> children;

    Node* child(const WideString& wanted) const {
        // Both sides are folded for the comparison while the stored name keeps its spelling, so
        // under Windows conventions "FOO" finds "foo" and callers can still report "foo".
        const WideString key = fold(wanted);
        for (const auto& c : children) {
            if (fold(c->name) == key) return c.get();
        }
        return nullptr;
    }
};

// The node is borrowed from the tree and is set only when the outcome is Found. Invalid, the
// starting value, covers both a path that is not absolute and one with too many links.
struct FakeHost::Resolved {
    enum class Outcome { Found, Missing, Invalid };
    Outcome outcome = Outcome::Invalid;
    const Node* node = nullptr;
    std::vector<WideString> spelled;  // the final path's components, as stored
};

// Walks `path` from the root, following links (all but the last one unless
// `follow_last`), ".." physically after a link as the system does.
FakeHost::Resolved FakeHost::resolve(const WideString& path, bool follow_last) const {
    Resolved r;
    const auto parts = split_absolute(path);
    if (!parts) return r;
    // Components still to walk; a link's target is put in at the front, ahead of what followed the
    // link.
    std::deque<WideString> todo(parts->begin(), parts->end());
    // The nodes entered so far, root first. It stays exactly one longer than r.spelled, which
    // leaves out the root, so the two must grow and shrink together.
    std::vector<const Node*> chain{root_.get()};
    int hops = 0;
    while (!todo.empty()) {
        WideString c = std::move(todo.front());
        todo.pop_front();
        if (c == u".") continue;
        if (c == u"..") {
            // Keeps the root, and under Windows conventions the drive as well, so ".." cannot
            // climb above them.
            if (chain.size() > (windows_style() ? 2u : 1u)) {
                chain.pop_back();
                r.spelled.pop_back();
            }
            continue;
        }
        const Node* here = chain.back();
        // A file or special node in the middle of a path has nothing below it, so the walk ends as
        // Missing there, not as Invalid.
        const Node* next = here->kind == Node::Kind::Folder ? here->child(c) : nullptr;
        if (next == nullptr) {
            r.outcome = Resolved::Outcome::Missing;
            return r;
        }
        // A link in the middle is followed in either mode. Only a link that ends the path can be
        // returned as itself, which is_link() and list_directory() rely on.
        if (next->kind == Node::Kind::Link && (!todo.empty() || follow_last)) {
            // The 41st link returns with the outcome still Invalid, which lets file_type() answer
            // Error for a loop instead of NotFound.
            if (++hops > 40) return r;  // a loop: the system gives up the same way
            if (const auto absolute = split_absolute(next->target)) {
                // An absolute target starts over from the root, so the folders walked so far are
                // forgotten in both lists.
                chain.resize(1);
                r.spelled.clear();
                todo.insert(todo.begin(), absolute->begin(), absolute->end());
            } else {
                // The link itself was never pushed, so a relative target starts from the folder
                // holding it. With "/a/l" pointing to "../b/c", the walk stands in "a", goes up to
                // the root and ends with "b", "c" spelled.
                const auto relative = split_relative(next->target);
                todo.insert(todo.begin(), relative.begin(), relative.end());
            }
            continue;
        }
        chain.push_back(next);
        r.spelled.push_back(next->name);
    }
    r.outcome = Resolved::Outcome::Found;
    r.node = chain.back();
    return r;
}

FakeHost::FakeHost() : root_(std::make_unique<Node>()) {}
FakeHost::~FakeHost() = default;

// Returns the folder that is to hold the last component and writes that component to `name`,
// making missing folders on the way. Null means the path is not absolute or has no components.
FakeHost::Node* FakeHost::make_parent(const WideString& path, WideString& name) {
    auto parts = split_absolute(path);
    if (!parts || parts->empty()) return nullptr;
    *parts = normalise(*parts);
    name = parts->back();
    parts->pop_back();
    Node* at = root_.get();
    for (const auto& p : *parts) {
        Node* next = at->child(p);
        if (next == nullptr || next->kind != Node::Kind::Folder) {
            // Anything but a folder in the way, a link included, is thrown out with its contents
            // and replaced by a new folder.
            if (next != nullptr) std::erase_if(at->children, [&](const auto& c) { return c.get() == next; });
            auto made = std::make_unique<Node>();
            made->name = p;
            next = made.get();
            at->children.push_back(std::move(made));
        }
        at = next;
    }
    return at;
}

namespace {

// A node already there is emptied and reused, so adding a path again replaces it and takes the new
// spelling. The caller must set the kind, since a reused node keeps its old one.
FakeHost::Node* put(FakeHost::Node* parent, const WideString& name) {
    if (parent == nullptr) return nullptr;
    if (FakeHost::Node* existing = parent->child(name)) {
        existing->name = name;
        existing->children.clear();
        existing->bytes.clear();
        existing->target.clear();
        return existing;
    }
    parent->children.push_back(std::make_unique<FakeHost::Node>());
    parent->children.back()->name = name;
    return parent->children.back().get();
}

}  // namespace

void FakeHost::add_folder(const WideString& path) {
    WideString name;
    Node* parent = make_parent(path, name);
    if (parent == nullptr) return;
    // An existing folder is left alone; put() would clear its children.
    if (Node* existing = parent->child(name); existing != nullptr && existing->kind == Node::Kind::Folder) return;
    if (Node* n = put(parent, name)) n->kind = Node::Kind::Folder;
}

void FakeHost::add_file(const WideString& path, std::string bytes) {
    WideString name;
    // `name` is passed on by reference, so put() sees the value make_parent() has just written.
    if (Node* n = put(make_parent(path, name), name)) {
        n->kind = Node::Kind::File;
        n->bytes = std::move(bytes);
    }
}

void FakeHost::add_link(const WideString& path, const WideString& target) {
    WideString name;
    if (Node* n = put(make_parent(path, name), name)) {
        n->kind = Node::Kind::Link;
        n->target = target;
    }
}

void FakeHost::add_special(const WideString& path) {
    WideString name;
    if (Node* n = put(make_parent(path, name), name)) n->kind = Node::Kind::Special;
}

// Walks by the text and follows no link: a link on the way makes it return false, and a link at
// the end is removed itself. A folder goes with all it holds.
bool FakeHost::remove(const WideString& path) {
    auto parts = split_absolute(path);
    if (!parts || parts->empty()) return false;
    *parts = normalise(*parts);
    Node* at = root_.get();
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        at = at->child((*parts)[i]);
        if (at == nullptr || at->kind != Node::Kind::Folder) return false;
    }
    const Node* gone = at->child(parts->back());
    if (gone == nullptr) return false;
    std::erase_if(at->children, [&](const auto& c) { return c.get() == gone; });
    return true;
}

// Matches the path as a caller spells it, not the node it leads to: a file refused under one path
// can still be reached through a link elsewhere.
void FakeHost::refuse(Call call, const WideString& path) {
    refusals_.emplace_back(call, key_of(path));
}

// `after` is the number of entries handed out before the listing fails.
void FakeHost::break_listing(const WideString& path, std::size_t after) {
    broken_listings_.emplace_back(key_of(path), after);
}

// Passing nullopt makes the opened file report no final path at all, which differs from not
// calling this, where the resolved path is reported.
void FakeHost::report_final_path(const WideString& path, std::optional<WideString> reported) {
    final_paths_.emplace_back(key_of(path), std::move(reported));
}

bool FakeHost::refused(Call call, const std::vector<WideString>& key) const {
    // All paths that are not absolute share the empty key, so it must match nothing, or refusing
    // one would refuse the others.
    if (key.empty()) return false;
    return std::any_of(refusals_.begin(), refusals_.end(),
                       [&](const auto& r) { return r.first == call && r.second == key; });
}

void FakeHost::record(Call call, const WideString& path) const {
    const std::lock_guard lock(mutex_);
    calls_.push_back(CallRecord{call, path});
}

std::vector<FakeHost::CallRecord> FakeHost::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeHost::calls_for(const WideString& path) const {
    const auto key = key_of(path);
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const CallRecord& c) {
        // Program stems and process numbers are recorded too and have no key, so they are compared
        // as plain text. Absolute paths are compared by key, so "/a/./b" counts towards "/a/b".
        return key.empty() ? c.path == path : key_of(c.path) == key;
    }));
}

void FakeHost::clear_calls() {
    const std::lock_guard lock(mutex_);
    calls_.clear();
}

std::optional<WideString> FakeHost::weakly_canonical(const WideString& path) const {
    record(Call::Canonical, path);
    if (refused(Call::Canonical, key_of(path))) return std::nullopt;
    const auto parts = split_absolute(path);
    if (!parts) return std::nullopt;
    // The longest existing leading part resolved, the rest by the text.
    for (std::size_t existing = parts->size() + 1; existing-- > 0;) {
        const std::vector<WideString> prefix(parts->begin(), parts->begin() + static_cast<std::ptrdiff_t>(existing));
        // No components stands for the root itself, taken directly because join() has no path for
        // it under Windows conventions.
        const Resolved r =
            prefix.empty() ? Resolved{Resolved::Outcome::Found, root_.get(), {}} : resolve(join(prefix), true);
        if (r.outcome == Resolved::Outcome::Invalid) return std::nullopt;
        if (r.outcome == Resolved::Outcome::Missing) continue;
        std::vector<WideString> out = r.spelled;
        for (std::size_t i = existing; i < parts->size(); ++i)
            out.push_back((*parts)[i]);
        return join(normalise(out));
    }
    return std::nullopt;
}

FileType FakeHost::file_type(const WideString& path) const {
    record(Call::Status, path);
    if (refused(Call::Status, key_of(path))) return FileType::Error;
    const Resolved r = resolve(path, true);
    if (r.outcome == Resolved::Outcome::Missing) return FileType::NotFound;
    // Invalid has two causes to tell apart: a path that could not be split is NotFound, a chain of
    // too many links is Error.
    if (r.outcome == Resolved::Outcome::Invalid) return split_absolute(path) ? FileType::Error : FileType::NotFound;
    switch (r.node->kind) {
        case Node::Kind::Folder:
            return FileType::Directory;
        case Node::Kind::File:
            return FileType::Regular;
        default:
            return FileType::Other;
    }
}

bool FakeHost::is_link(const WideString& path) const {
    record(Call::LinkTest, path);
    if (refused(Call::LinkTest, key_of(path))) return false;
    const Resolved r = resolve(path, false);
    return r.outcome == Resolved::Outcome::Found && r.node->kind == Node::Kind::Link;
}

ListStatus FakeHost::list_directory(const WideString& directory, std::vector<DirectoryEntry>& entries) const {
    record(Call::List, directory);
    const auto key = key_of(directory);
    if (refused(Call::List, key)) return ListStatus::AccessDenied;
    // Links above the folder are followed, but one that is itself the last component is not, so it
    // ends in the AccessDenied below.
    const Resolved r = resolve(directory, false);
    if (r.outcome != Resolved::Outcome::Found) return ListStatus::Failed;
    // A link or a file where a folder was is not listed through.
    if (r.node->kind != Node::Kind::Folder) return ListStatus::AccessDenied;
    std::optional<std::size_t> break_after;
    for (const auto& b : broken_listings_) {
        // The last break set for a folder wins.
        if (b.first == key) break_after = b.second;
    }
    std::size_t listed = 0;
    for (const auto& c : r.node->children) {
        if (break_after && listed == *break_after) return ListStatus::Failed;
        const EntryKind kind = c->kind == Node::Kind::Folder ? EntryKind::Directory
                               : c->kind == Node::Kind::File ? EntryKind::Regular
                               : c->kind == Node::Kind::Link ? EntryKind::Link
                                                             : EntryKind::Other;
        // Entries are appended to what the caller passed in, and those added before a failure stay
        // there.
        entries.push_back(DirectoryEntry{c->name, kind});
        ++listed;
    }
    // A break set beyond the last child still fails the listing: with `after` at 5 and two
    // children, both are listed and the result is Failed.
    return break_after ? ListStatus::Failed : ListStatus::Ok;
}

// Holds its own copy of the bytes, so changing or removing the node later does not affect an open
// file. It refers back to the host for records and refusals, so the host must outlive it.
class MemoryReadableFile final : public platform::ReadableFile {
public:
    MemoryReadableFile(const FakeHost& files, WideString opened, std::string bytes, std::optional<WideString> final)
        : files_(files), opened_(std::move(opened)), bytes_(std::move(bytes)), final_(std::move(final)) {}

    std::int64_t read(char* buffer, std::size_t size) override {
        const std::int64_t n = read_at(position_, buffer, size);
        // The position moves only when bytes were read; the end and a refused read leave it where
        // it was.
        if (n > 0) position_ += static_cast<std::uint64_t>(n);
        return n;
    }
    std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        files_.record(FakeHost::Call::Read, opened_);
        // Checked on each read, so a refusal added after the file was opened still takes effect.
        // The call has been recorded by then, so refused reads count too.
        if (files_.refused(FakeHost::Call::Read, key_of(opened_))) return -1;
        // Must come before the subtraction below, which would wrap round for an offset past the
        // end. With 10 bytes, offset 8 and room for 4, the copy is 2 bytes.
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, bytes_.size() - static_cast<std::size_t>(offset));
        std::copy_n(bytes_.data() + offset, n, buffer);
        return static_cast<std::int64_t>(n);
    }
    std::optional<std::uint64_t> size() const override { return bytes_.size(); }
    std::optional<WideString> final_path() const override { return final_; }

private:
    const FakeHost& files_;
    WideString opened_;
    std::string bytes_;
    std::optional<WideString> final_;
    std::uint64_t position_ = 0;
};

std::unique_ptr<platform::ReadableFile> FakeHost::open(const WideString& path, SharedReadFile::Links links,
                                                       SharedReadFile::OpenStatus& status) const {
    record(Call::Open, path);
    // Refused, missing and looping paths all leave with this value; only a node that is not a file
    // gets the more precise NotRegular.
    status = SharedReadFile::OpenStatus::Failed;
    const auto key = key_of(path);
    if (refused(Call::Open, key)) return nullptr;
    const Resolved r = resolve(path, links == SharedReadFile::Links::Follow);
    if (r.outcome != Resolved::Outcome::Found) return nullptr;
    if (r.node->kind != Node::Kind::File) {
        status = SharedReadFile::OpenStatus::NotRegular;
        return nullptr;
    }
    // Built from the stored names with links resolved, so it can differ from `path` in both
    // folders and case. A report_final_path() entry for the path as spelled replaces it, the last
    // one winning.
    std::optional<WideString> final = join(r.spelled);
    for (const auto& f : final_paths_) {
        if (f.first == key) final = f.second;
    }
    status = SharedReadFile::OpenStatus::Ok;
    return std::make_unique<MemoryReadableFile>(*this, path, r.node->bytes, std::move(final));
}

std::string FakeHost::read_capped(const WideString& path, std::uint64_t cap, CappedReadStatus* status) const {
    CappedReadStatus ignored;
    CappedReadStatus& out = status != nullptr ? *status : ignored;
    record(Call::Open, path);
    const auto key = key_of(path);
    const Resolved r = resolve(path, true);
    // Decided before any refusal is looked at, so a refused path with nothing there still reads as
    // Missing.
    if (r.outcome == Resolved::Outcome::Missing || !split_absolute(path)) {
        out = CappedReadStatus::Missing;
        return {};
    }
    out = CappedReadStatus::Unreadable;
    if (r.outcome != Resolved::Outcome::Found || r.node->kind != Node::Kind::File) return {};
    if (refused(Call::Open, key)) return {};
    record(Call::Read, path);
    // A file over the cap yields Unreadable and no bytes at all, never a cut-off part; one of
    // exactly `cap` bytes is read.
    if (refused(Call::Read, key) || r.node->bytes.size() > cap) return {};
    if (r.node->bytes.empty()) {
        out = CappedReadStatus::Empty;
        return {};
    }
    out = CappedReadStatus::Read;
    return r.node->bytes;
}

}  // namespace tarvikapp::testing

namespace tarvikapp::testing {

bool FakeHost::make_directories(const WideString& path) const {
    record(Call::MakeDirectories, path);
    const auto parts = split_absolute(path);
    if (!parts || refused(Call::MakeDirectories, key_of(path))) return false;
    const std::vector<WideString> wanted = normalise(*parts);
    // Each component in the folder its parent resolves to (links followed,
    // as the system's directory creation follows them); a file on the way
    // stops it.
    std::vector<WideString> prefix;
    // The folder the previous components resolved to, possibly through a link; a new folder goes
    // in here.
    Node* at = root_.get();
    for (const WideString& name : wanted) {
        prefix.push_back(name);
        const Resolved r = resolve(join(prefix), true);
        if (r.outcome == Resolved::Outcome::Found) {
            if (r.node->kind != Node::Kind::Folder) return false;
            // Nodes are created non-const and resolve() merely hands them out as const, so casting
            // that away to change the tree from this const method is allowed.
            at = const_cast<Node*>(r.node);
            continue;
        }
        if (r.outcome == Resolved::Outcome::Invalid) return false;
        // A new node is a folder by default, so only its name has to be set.
        at->children.push_back(std::make_unique<Node>());
        at = at->children.back().get();
        at->name = name;
    }
    return true;
}

bool FakeHost::remove_tree(const WideString& path) const {
    record(Call::RemoveTree, path);
    auto parts = split_absolute(path);
    if (!parts || parts->empty() || refused(Call::RemoveTree, key_of(path))) return false;
    *parts = normalise(*parts);
    const WideString name = parts->back();
    parts->pop_back();
    // The last component is removed as what it is (a link as a link);
    // the folders above it are reached as the system reaches them.
    const Resolved parent =
        parts->empty() ? Resolved{Resolved::Outcome::Found, root_.get(), {}} : resolve(join(*parts), true);
    if (parent.outcome != Resolved::Outcome::Found || parent.node->kind != Node::Kind::Folder) {
        // Having nothing to remove counts as success, as with a missing name below. A parent that
        // is itself a file, or a loop of links, is a failure.
        return parent.outcome == Resolved::Outcome::Missing;
    }
    Node* folder = const_cast<Node*>(parent.node);
    const Node* gone = folder->child(name);
    if (gone == nullptr) return true;
    std::erase_if(folder->children, [&](const auto& c) { return c.get() == gone; });
    return true;
}

void FakeHost::advance(std::uint64_t ms) {
    clock_.advance(ms);
}

// The step is added on each monotonic_ms() call, so code that polls until a deadline reaches it
// without real waiting.
void FakeHost::set_clock_step(std::uint64_t ms) {
    clock_step_ms_.store(ms);
}

std::uint64_t FakeHost::monotonic_ms() const {
    const std::uint64_t now = clock_.now();
    // Moved after the value is taken: with a step of 10, readings from time t give t, t+10, t+20.
    clock_.advance(clock_step_ms_.load());
    return now;
}

void FakeHost::sleep_ms(std::uint32_t ms) const {
    // Returns at once; the time slept shows only in later clock readings.
    clock_.advance(ms);
}

void FakeHost::set_program(std::u16string_view stem, WideString path) {
    programs_[WideString(stem)] = std::move(path);
}

void FakeHost::set_own_folder(WideString folder) {
    own_folder_ = std::move(folder);
}

void FakeHost::set_registered_pythons(std::vector<WideString> interpreters) {
    pythons_ = std::move(interpreters);
}

void FakeHost::set_running(std::uint32_t pid, bool running) {
    if (running) {
        running_.insert(pid);
    } else {
        running_.erase(pid);
    }
}

void FakeHost::set_broker_endpoint_prefix(WideString prefix) {
    broker_prefix_ = std::move(prefix);
}

bool FakeHost::process_running(std::uint32_t pid) const {
    // The number is recorded as text, so calls_for() finds it by the same digits.
    record(Call::ProcessQuery, utf8_to_wide(std::to_string(pid)));
    return running_.count(pid) != 0;
}

WideString FakeHost::find_program(std::u16string_view stem) const {
    record(Call::FindProgram, WideString(stem));
    const auto found = programs_.find(WideString(stem));
    return found == programs_.end() ? WideString() : found->second;
}

void FakeHost::set_program_folders(std::vector<WideString> folders) {
    program_folders_ = std::move(folders);
}

std::vector<WideString> FakeHost::program_folders() const {
    return program_folders_;
}

WideString FakeHost::own_folder() const {
    return own_folder_;
}

std::vector<WideString> FakeHost::registered_pythons() const {
    return pythons_;
}

WideString FakeHost::broker_endpoint(std::string_view token) const {
    // Without a prefix there is no endpoint, whatever the token.
    if (broker_prefix_.empty()) return {};
    return broker_prefix_ + utf8_to_wide(token);
}

void FakeHost::queue_child(std::unique_ptr<platform::Child> child) {
    const std::lock_guard lock(mutex_);
    // Queued children are handed out in order, one per start, before the factory is asked.
    queued_children_.push_back(std::move(child));
}

void FakeHost::on_start(ChildFactory factory) {
    factory_ = std::move(factory);
}

void FakeHost::fail_next_start(platform::StartFailure failure) {
    const std::lock_guard lock(mutex_);
    // Used up by one start; setting it again before then replaces it.
    next_start_failure_ = failure;
}

std::vector<platform::SpawnOptions> FakeHost::starts() const {
    const std::lock_guard lock(mutex_);
    return starts_;
}

std::unique_ptr<platform::Child> FakeHost::start_child(const platform::SpawnOptions& options,
                                                       platform::StartFailure& failure) const {
    const WideString program = options.program.u16string();
    // record() takes mutex_ itself, so it has to run before the block that holds it.
    record(Call::Start, program);
    std::unique_ptr<platform::Child> child;
    {
        const std::lock_guard lock(mutex_);
        // Noted before any outcome is decided, so starts() also lists the ones that failed.
        starts_.push_back(options);
        // Comes ahead of the queue, so a planned failure does not use up a queued child; the next
        // start still gets it.
        if (next_start_failure_) {
            failure = *next_start_failure_;
            next_start_failure_.reset();
            return nullptr;
        }
        if (refused(Call::Start, key_of(program))) {
            failure = {platform::SpawnFailure::Process, 5};
            return nullptr;
        }
        if (!queued_children_.empty()) {
            child = std::move(queued_children_.front());
            queued_children_.pop_front();
        }
    }
    // Called with mutex_ released, so the factory may itself call starts() or queue_child().
    if (!child && factory_) child = factory_(options);
    if (!child) {
        failure = {platform::SpawnFailure::Process, 2};
        return nullptr;
    }
    // Clears whatever the caller's variable held from an earlier attempt.
    failure = {};
    return child;
}

}  // namespace tarvikapp::testing
