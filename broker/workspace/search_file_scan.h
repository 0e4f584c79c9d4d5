// Reads one file line by line and finds the lines that contain a literal
// text or match an ECMAScript regular expression.
//
// Lines end at '\n' only (a '\r' stays part of its line). A line longer
// than 1 MiB is not searched. A NUL byte ends the file (it is probably not
// text): the search stops before the 64 KiB block of text that holds it, as
// the reference engine's default does. A file starting with a UTF-16 mark
// is searched as its UTF-8 transcoding, and a leading UTF-8 mark is
// skipped; lines and columns count on the text so searched. A line gives at most one hit: the first
// match in it. Without case sensitivity both the line and the literal are
// lower-cased with the ASCII rule; the hit's text is the line as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

inline constexpr std::size_t kSearchMaxLineBytes = 1048576;

struct LineHit {
    std::uint64_t line;     // one-based
    std::size_t column;     // one-based byte column of the match's start
    std::string_view text;  // the line as read, without its '\n'
};

enum class ScanOutcome {
    Finished,    // the file was read to its end (or to a NUL line)
    Stopped,     // the hit callback asked to stop
    TooComplex,  // the regular expression exceeded the engine's limits
};

using LineHitFn = std::function<bool(const LineHit&)>;

class FileScanner {
public:
    FileScanner(const std::string& query, bool regex, bool case_sensitive);
    ~FileScanner();
    FileScanner(const FileScanner&) = delete;
    FileScanner& operator=(const FileScanner&) = delete;

    // False when `regex` was asked for and the query does not compile.
    bool valid() const;

    // A file below `canonical_root`, read from `files`. One that cannot be
    // opened, is not a regular file, is a link, or once opened turns out to
    // lie outside the root or to be a sensitive file (by its name, or by a
    // private key block at its opening), counts as read, with no hits.
    ScanOutcome scan_file(const platform::FileSystem& files, const WideString& file, const WideString& canonical_root,
                          const LineHitFn& on_hit);
    ScanOutcome scan_bytes(std::string_view data, const LineHitFn& on_hit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvikapp
