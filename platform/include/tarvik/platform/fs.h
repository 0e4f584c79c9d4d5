// The file system as the workspace tools need it: path syntax, the weakly
// canonical form, "is a link" without following, file status, directory
// listing that reports links instead of following them, and opening a file
// for shared reading. Paths are UTF-16 on every platform (on POSIX they
// are converted to and from UTF-8 at the system call, and the bytes of a
// name that is not UTF-8 are kept: see path_display_text). Code that walks and
// reads user files reaches these through file_system.h, so that tests can
// hand it an in-memory file system instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf.h"

namespace tarvikapp::platform {

// How paths are spelled and compared on this system. The one place that
// says which characters separate a path's components: code that splits
// path text asks here (or the helpers below) instead of spelling them.
struct PathConventions {
    char16_t separator;  // written between components when joining
    // Every character that separates components: '\' and '/' on Windows,
    // '/' alone on POSIX, where a name may hold a backslash.
    std::u16string_view separators;
    // Windows: names ignore ASCII letter case and '\' equals '/'.
    // POSIX: names compare as written and '\' is an ordinary character.
    bool fold_case_and_separators;
    // Windows: ':' after the drive or share names an alternate data stream,
    // and CON, NUL, COM1... name devices in every folder.
    bool streams_and_devices;
};
const PathConventions& path_conventions();

inline bool is_path_separator(char16_t c) {
    return path_conventions().separators.find(c) != std::u16string_view::npos;
}
// The offset of the last separator in `path`, npos when it has none. The
// UTF-8 form looks at bytes: every separator is ASCII, and no byte of a
// multi-byte UTF-8 sequence is.
inline std::size_t last_path_separator(std::u16string_view path) {
    return path.find_last_of(path_conventions().separators);
}
inline std::size_t last_path_separator(std::string_view path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x80 && is_path_separator(static_cast<char16_t>(c))) return i;
    }
    return std::string_view::npos;
}

// The standard path-append rule: an absolute `relative` replaces `base`;
// otherwise it is added after one separator (none when `base` already ends
// with one). Windows also honours drive letters and rooted paths.
WideString append_path(const WideString& base, const WideString& relative);

// The UTF-8 text a path is shown as: what cannot be shown (a POSIX name's
// bytes that are not UTF-8, an unpaired surrogate of a Windows name)
// becomes U+FFFD, one per maximal ill-formed sequence. The path itself
// keeps the name exactly, for the file system.
std::string path_display_text(std::u16string_view path);

// The longest existing leading part of `path` replaced by its final path
// (links and junctions resolved, on-disk letter case), the rest normalised
// lexically. None when the system refuses the existing part for a reason
// other than "not found" (access denied, a link loop, a name too long).
std::optional<WideString> weakly_canonical(const WideString& path);

enum class FileType { NotFound, Regular, Directory, Other, Error };

// Status following links.
FileType file_type(const WideString& path);

// Whether `path` itself (not followed) is a symbolic link, or on Windows a
// junction or another name-surrogate reparse point.
bool is_link(const WideString& path);

// The Windows rule behind is_link for a reparse point's attributes and tag:
// a name surrogate (symbolic link, junction, ...) is a link; so is a reparse
// point whose tag cannot be told (0), since following it is the risk. Pure,
// so that it can be checked where such entries cannot be created (Wine).
inline bool reparse_point_is_link(std::uint32_t attributes, std::uint32_t tag) {
    constexpr std::uint32_t kReparsePoint = 0x400;        // FILE_ATTRIBUTE_REPARSE_POINT
    constexpr std::uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
    if ((attributes & kReparsePoint) == 0) return false;
    return tag == 0 || (tag & kNameSurrogate) != 0;
}

enum class EntryKind : std::uint8_t { Regular, Directory, Link, Other };
struct DirectoryEntry {
    WideString name;
    EntryKind kind;  // Link wins over what the link points to
};
// AccessDenied: the folder may not be read, or is no longer a folder (on
// POSIX a link swapped in is never opened); callers pass it over.
enum class ListStatus { Ok, AccessDenied, Failed };

// The entries of `directory` (without "." and ".."), in the order the file
// system enumerates them, appended to `entries`.
ListStatus list_directory(const WideString& directory, std::vector<DirectoryEntry>& entries);

// A regular file opened for reading, shared with other readers and writers.
class SharedReadFile {
public:
    enum class OpenStatus { Ok, NotRegular, Failed };

    SharedReadFile() = default;
    ~SharedReadFile();
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;

    enum class Links { Follow, Refuse };

    // Opens existing regular files only: a directory, FIFO or device is
    // closed again and reported as NotRegular (it is never read from).
    // With Links::Refuse a last component that is a link (on Windows any
    // reparse point) is not followed and also counts as NotRegular. Where
    // the system can refuse a link in any component while opening (Linux),
    // it does, and final_path() is then the absolute, normalised path as
    // given, without asking the system again.
    OpenStatus open(const WideString& path, Links links = Links::Follow);
    // Bytes read, 0 at the end, -1 on failure.
    std::int64_t read(char* buffer, std::size_t size);
    // Bytes read starting at `offset` (the sequential position is not
    // relied on afterwards), 0 at or past the end, -1 on failure.
    std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size);
    std::optional<std::uint64_t> size() const;
    // The path of the opened file as the system reports it now (links
    // resolved), in the form weakly_canonical produces.
    std::optional<WideString> final_path() const;
    void close();

private:
    std::intptr_t handle_ = -1;
    WideString known_final_path_;  // set when the open proved it
};

// For tests and stand-ins: create a symbolic link or a directory junction.
// False when the system (or Wine) cannot.
bool create_symbolic_link(const WideString& target, const WideString& link, bool directory);
bool create_junction(const WideString& target, const WideString& link);

}  // namespace tarvikapp::platform
