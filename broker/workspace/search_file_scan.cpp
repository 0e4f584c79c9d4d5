// The scan works on large chunks rather than on single lines: a literal is
// looked for across a whole chunk (skipping to a rare byte of it with
// memchr), and lines are only delimited and counted around the matches.
// A regular expression is run line by line, so that no match can reach
// across a line break; when the expression holds a literal that every
// match must contain, that literal is looked for first, across the whole
// chunk, and the expression only runs on the lines that hold it. Chunks
// always end at a line break; a line that outgrows the limit is skipped to
// its end without being kept.
//
// The chunk buffer starts small and grows only while a file needs it, and
// is never zero-filled: many searches are of a few small files, and
// preparing a buffer for the longest line on every call cost more than
// the search itself.
#include "broker/workspace/search_file_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include <boost/regex.hpp>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/search_literal.h"
#include "broker/workspace/text_decode.h"
#include "core/ascii.h"

namespace tarvikapp {

namespace {

// The C++ traits with the classic locale behave the same on every target;
// the Windows default traits would follow the user's code page.
using Regex = boost::basic_regex<char, boost::cpp_regex_traits<char>>;

// Room for a longest line plus a large read behind it, at most.
constexpr std::size_t kChunkBytes = 2 * kSearchMaxLineBytes + 65536;
// What a search starts with: most source files fit in one read.
constexpr std::size_t kFirstChunkBytes = 65536;
// The least room left for a read after the carried-over partial line.
constexpr std::size_t kMinReadBytes = 16384;

// A byte buffer that keeps its contents when it grows and never clears
// memory it hands out.
class ByteBuffer {
public:
    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    // At least `n` bytes, the first `keep` of them preserved.
    void reserve(std::size_t n, std::size_t keep = 0) {
        if (n <= size_) return;
        std::unique_ptr<char[]> bigger(new char[n]);
        if (keep > 0) std::memcpy(bigger.get(), data_.get(), keep);
        data_ = std::move(bigger);
        size_ = n;
    }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;

std::uint64_t load64(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Offset of the first byte in [from, limit) that is the lower-case letter
// `lower` in either case, or `limit`. Eight bytes at a time: setting bit
// 0x20 turns exactly the upper-case form into the lower-case one, and the
// lowest zero byte of the difference is the first hit (higher ones may be
// false, the lowest never is).
std::size_t find_letter_either_case(const char* p, std::size_t from, std::size_t limit, char lower) {
    const std::uint64_t target = kOnes * static_cast<unsigned char>(lower);
    std::size_t i = from;
    for (; i + 8 <= limit; i += 8) {
        const std::uint64_t x = (load64(p + i) | (kOnes * 0x20)) ^ target;
        const std::uint64_t zero = (x - kOnes) & ~x & kHigh;
        if (zero != 0) return i + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
    for (; i < limit; ++i)
        if (ascii_lower(p[i]) == lower) return i;
    return limit;
}

std::uint64_t count_newlines(const char* p, std::size_t n) {
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t x = load64(p + i) ^ (kOnes * '\n');
        // 0x80 in exactly the bytes that are '\n'; the multiply adds them
        // up in the top byte (a popcount instruction is not in the baseline
        // instruction set, and the library call costs more than this).
        const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        count += ((zero >> 7) * kOnes) >> 56;
    }
    for (; i < n; ++i)
        count += p[i] == '\n';
    return count;
}

// Offset of the start of the line holding `pos`, not before `floor`.
std::size_t line_start(const char* data, std::size_t floor, std::size_t pos) {
    while (pos > floor && data[pos - 1] != '\n')
        --pos;
    return pos;
}

// Offset of the '\n' ending the line holding `pos`, or `limit`.
std::size_t line_end(const char* data, std::size_t pos, std::size_t limit) {
    const void* nl = std::memchr(data + pos, '\n', limit - pos);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : limit;
}

// How common a byte is in source text: the literal search jumps between
// occurrences of its needle's least common byte. The order is measured
// over C and C++ headers and Python sources (most common first); bytes
// not listed are rarer than all of these. In code '_' and ':' are common
// and 'h' or 'm' rare, unlike in prose.
int byte_rank(unsigned char c) {
    static const int* ranks = [] {
        static int table[256] = {};
        static const char common[] =
            " etsnriao_\nlcdpu,f)(\"mh:E.Sg'Tbyk/0RI*CvNAL;OxP=-w#1D{M}2F\\U>GXB<V53\t64[]9H&zK+8jqWY|7J`Q";
        const int n = static_cast<int>(sizeof common - 1);
        for (int i = 0; i < n; ++i)
            table[static_cast<unsigned char>(common[i])] = n - i;
        return table;
    }();
    return ranks[c];
}

// Where a NUL stops the search. The reference reads a file in blocks and
// searches none of the block that holds the first NUL, nor anything after
// it; the lines of earlier blocks are searched. Its blocks, as measured:
// the first 3 bytes (where it looks for a byte-order mark), then each time
// whatever fills 64 KiB again after the unfinished line it carries over,
// the room growing threefold for good when a block holds no line break.
// After a UTF-8 mark the 64 KiB blocks start at once; a UTF-16 file is
// read in the pieces its transcoding delivers (8 KiB of the file each).
// Offsets count the text as searched (after any transcoding).
constexpr std::size_t kBlockBytes = 65536;
constexpr std::size_t kMarkBytes = 3;

class BinaryBlocks {
public:
    explicit BinaryBlocks(const DecodedText& text) : text_(text) {}

    // Blocks wholly inside the buffer [base, base + size) (all of them at
    // the end of the text) are passed; returns where the first unfinished
    // block's carried-over line starts: no line from there on may be
    // searched yet.
    std::uint64_t advance(const char* buf, std::uint64_t base, std::size_t size, bool at_end) {
        if (at_end) return ~std::uint64_t{0};
        if (pieces()) return line_start_before(buf, base, text_.piece_start(base + size));
        start_room();
        while (start_ + room_ <= base + size)
            next(buf, base);
        return start_;
    }

    // The same for the block that holds offset `nul` of the buffer.
    std::uint64_t start_of_block_holding(const char* buf, std::uint64_t base, std::ptrdiff_t nul) {
        const std::uint64_t at = base + static_cast<std::uint64_t>(nul);
        if (pieces()) return line_start_before(buf, base, text_.piece_start(at));
        start_room();
        while (start_ + room_ <= at)
            next(buf, base);
        return start_;
    }

private:
    bool pieces() const {
        return text_.form() == DecodedText::Form::Utf16Le || text_.form() == DecodedText::Form::Utf16Be;
    }

    void start_room() {
        if (room_ != 0) return;
        room_ = text_.form() == DecodedText::Form::Utf8Mark ? kBlockBytes : kMarkBytes;
    }

    // After the last line break before `at` (not before the buffer).
    static std::uint64_t line_start_before(const char* buf, std::uint64_t base, std::uint64_t at) {
        if (at <= base) return base;
        std::size_t i = static_cast<std::size_t>(at - base);
        while (i > 0 && buf[i - 1] != '\n')
            --i;
        return base + i;
    }

    void next(const char* buf, std::uint64_t base) {
        const std::uint64_t end = start_ + room_;
        const std::uint64_t from = std::max(start_, base);
        std::size_t i = static_cast<std::size_t>(end - base);
        const std::size_t lo = static_cast<std::size_t>(from - base);
        while (i > lo && buf[i - 1] != '\n')
            --i;
        const bool first = room_ == kMarkBytes && !grown_;
        if (i > lo) start_ = base + i;
        if (first) {
            room_ = kBlockBytes;
        } else if (i == lo) {
            room_ *= 3;  // no line break: the block grows
            grown_ = true;
        }
    }

    const DecodedText& text_;
    std::uint64_t start_ = 0;
    std::uint64_t room_ = 0;
    bool grown_ = false;
};

}  // namespace

struct FileScanner::Impl {
    bool regex_mode = false;
    bool fold = false;
    bool never_matches = false;
    std::optional<Regex> regex;
    boost::match_results<const char*> match;
    // The literal searched for: the query itself, or with a regular
    // expression the literal every match contains (empty when none).
    std::string needle;
    std::size_t rare = 0;  // index of the needle's least common byte
    ByteBuffer chunk;

    void set_needle(std::string text) {
        needle = std::move(text);
        if (fold)
            for (auto& c : needle)
                c = ascii_lower(c);
        rare = 0;
        for (std::size_t i = 0; i < needle.size(); ++i)
            if (byte_rank(static_cast<unsigned char>(needle[i])) < byte_rank(static_cast<unsigned char>(needle[rare])))
                rare = i;
    }

    // Whether the line [start, end) of `hay` matches, and where.
    ScanOutcome match_line(const char* hay, std::size_t start, std::size_t end, bool& found, std::size_t& column) {
        if (!regex_mode) return ScanOutcome::Finished;
        try {
            found = boost::regex_search(hay + start, hay + end, match, *regex,
                                        boost::match_single_line | boost::match_not_dot_newline);
        } catch (const std::exception&) {
            return ScanOutcome::TooComplex;
        }
        if (found) column = static_cast<std::size_t>(match.position(std::size_t{0})) + 1;
        return ScanOutcome::Finished;
    }

    // Without case sensitivity the needle is lower case and is compared
    // with the text's bytes folded one by one; the text itself is never
    // copied.
    std::size_t find_literal(const char* hay, std::size_t from, std::size_t limit) const {
        const std::size_t n = needle.size();
        if (limit - from < n) return std::string::npos;
        const char rare_byte = needle[rare];
        const bool either_case = fold && rare_byte >= 'a' && rare_byte <= 'z';
        std::size_t scan = from + rare;
        const std::size_t last = limit - n + rare;  // last offset the rare byte may sit at
        while (scan <= last) {
            std::size_t at;
            if (either_case) {
                at = find_letter_either_case(hay, scan, last + 1, rare_byte);
                if (at > last) return std::string::npos;
            } else {
                const void* hit = std::memchr(hay + scan, rare_byte, last - scan + 1);
                if (hit == nullptr) return std::string::npos;
                at = static_cast<std::size_t>(static_cast<const char*>(hit) - hay);
            }
            const std::size_t start = at - rare;
            if (fold ? equal_folded(hay + start) : std::memcmp(hay + start, needle.data(), n) == 0) return start;
            scan = at + 1;
        }
        return std::string::npos;
    }

    bool equal_folded(const char* text) const {
        for (std::size_t i = 0; i < needle.size(); ++i)
            if (ascii_lower(text[i]) != needle[i]) return false;
        return true;
    }

    // Searches the complete lines in [region, region + size). Updates
    // `line_base` (the number of the region's first line) for the next
    // region unless this one ends the file.
    ScanOutcome search_region(const char* region, std::size_t size, bool last_region, std::uint64_t& line_base,
                              bool& file_done, const LineHitFn& on_hit) {
        const std::size_t limit = size;
        const char* hay = region;
        const bool need_line_count = !last_region && !file_done;

        if (regex_mode && needle.empty()) {
            std::uint64_t line = line_base;
            for (std::size_t start = 0; start < limit; ++line) {
                const std::size_t end = line_end(hay, start, limit);
                if (end - start <= kSearchMaxLineBytes) {
                    bool found = false;
                    std::size_t column = 0;
                    if (match_line(hay, start, end, found, column) != ScanOutcome::Finished)
                        return ScanOutcome::TooComplex;
                    if (found) {
                        const LineHit hit{line, column, std::string_view(region + start, end - start)};
                        if (!on_hit(hit)) return ScanOutcome::Stopped;
                    }
                }
                start = end + 1;
            }
            if (need_line_count) line_base = line;
            return ScanOutcome::Finished;
        }

        // The literal across the whole region; only the lines that hold it
        // are delimited, counted and (with a regular expression) matched.
        std::uint64_t line = line_base;
        std::size_t counted = 0;  // line start up to which lines are counted
        std::size_t from = 0;     // always a line start
        while (from < limit) {
            const std::size_t at = find_literal(hay, from, limit);
            if (at == std::string::npos) break;
            const std::size_t start = line_start(hay, from, at);
            const std::size_t end = line_end(hay, at, limit);
            line += count_newlines(hay + counted, start - counted);
            counted = start;
            if (end - start <= kSearchMaxLineBytes) {
                bool found = true;
                std::size_t column = at - start + 1;
                if (match_line(hay, start, end, found, column) != ScanOutcome::Finished) return ScanOutcome::TooComplex;
                if (found) {
                    const LineHit hit{line, column, std::string_view(region + start, end - start)};
                    if (!on_hit(hit)) return ScanOutcome::Stopped;
                }
            }
            from = end + 1;
        }
        if (need_line_count) line_base = line + count_newlines(hay + counted, size - counted);
        return ScanOutcome::Finished;
    }

    template <class Read>
    ScanOutcome scan(Read&& read, const DecodedText& text, const LineHitFn& on_hit) {
        if (never_matches) return ScanOutcome::Finished;
        chunk.reserve(kFirstChunkBytes);
        std::size_t kept = 0;    // bytes carried over, from a line start
        std::uint64_t base = 0;  // offset in the text of the buffer's first byte
        std::uint64_t line_base = 1;
        bool skipping = false;  // inside a line too long to search
        BinaryBlocks blocks(text);
        for (bool first = true;; first = false) {
            // A file that did not fit reads in larger pieces from now on;
            // what is carried over always leaves room for another read.
            if (chunk.size() - kept < kMinReadBytes || (!first && chunk.size() < kChunkBytes))
                chunk.reserve(std::max(std::min(kChunkBytes, 2 * chunk.size()), kept + kMinReadBytes), kept);
            char* buf = chunk.data();
            const std::size_t wanted = chunk.size() - kept;
            const std::size_t got = read(buf + kept, wanted);
            const bool at_end = got < wanted;
            const std::size_t size = kept + got;
            const void* nul = std::memchr(buf + kept, 0, got);
            // Only lines before the first block that holds a NUL are
            // searched, and only those in blocks read whole so far.
            std::uint64_t searchable;
            if (nul != nullptr) {
                searchable = blocks.start_of_block_holding(buf, base, static_cast<const char*>(nul) - buf);
            } else {
                searchable = blocks.advance(buf, base, size, at_end);
            }
            std::size_t start = 0;
            if (skipping) {
                const void* nl = std::memchr(buf, '\n', size);
                if (nl == nullptr) {
                    if (at_end || nul != nullptr) return ScanOutcome::Finished;
                    base += size;
                    kept = 0;
                    continue;
                }
                start = static_cast<std::size_t>(static_cast<const char*>(nl) - buf) + 1;
                skipping = false;
                ++line_base;
            }
            std::size_t end = size;
            if (!at_end || nul != nullptr) {
                while (end > start && buf[end - 1] != '\n')
                    --end;
            }
            if (searchable < base + end)
                end = searchable > base + start ? static_cast<std::size_t>(searchable - base) : start;
            const bool done = at_end || nul != nullptr;
            if (end > start) {
                bool file_done = false;
                const ScanOutcome outcome = search_region(buf + start, end - start, done, line_base, file_done, on_hit);
                if (outcome != ScanOutcome::Finished) return outcome;
            }
            if (done) return ScanOutcome::Finished;
            const std::size_t partial = size - end;
            if (partial > kSearchMaxLineBytes && std::memchr(buf + end, '\n', partial) == nullptr) {
                skipping = true;
                base += size;
                kept = 0;
            } else {
                std::memmove(buf, buf + end, partial);
                base += end;
                kept = partial;
            }
        }
    }
};

FileScanner::FileScanner(const std::string& query, bool regex, bool case_sensitive) : impl_(std::make_unique<Impl>()) {
    impl_->regex_mode = regex;
    impl_->fold = !case_sensitive;
    if (regex) {
        Regex::flag_type flags = Regex::ECMAScript;
        if (!case_sensitive) flags |= Regex::icase;
        try {
            impl_->regex.emplace(query, flags);
        } catch (const std::exception&) {
            impl_->regex.reset();
            return;
        }
        // The literal compared without ASCII case finds every line the
        // case-insensitive expression can match: both ignore ASCII case only.
        impl_->set_needle(required_literal(query));
        return;
    }
    impl_->set_needle(query);
    // Lines never hold a '\n', so such a needle cannot match; an empty one
    // is never asked for.
    impl_->never_matches = impl_->needle.empty() || impl_->needle.find('\n') != std::string::npos;
    // Folding the text cannot change where a needle without letters matches.
    if (impl_->fold) {
        bool letters = false;
        for (char c : impl_->needle)
            letters = letters || (c >= 'a' && c <= 'z');
        impl_->fold = letters;
    }
}

FileScanner::~FileScanner() = default;

bool FileScanner::valid() const {
    return !impl_->regex_mode || impl_->regex.has_value();
}

ScanOutcome FileScanner::scan_file(const platform::FileSystem& files, const WideString& file,
                                   const WideString& canonical_root, const LineHitFn& on_hit) {
    if (!valid()) return ScanOutcome::Finished;
    // The walk saw a regular file, but the name may have been swapped for
    // a link since, or be a link the listing could not tell (a Unix link
    // under Wine, a hard link): the last component is never followed, and
    // the file actually opened must pass the check every reading tool makes.
    const auto opened = files.open_readable(file, platform::SharedReadFile::Links::Refuse);
    if (!opened) return ScanOutcome::Finished;
    if (!opened_file_acceptable(opened->final_path(), canonical_root)) return ScanOutcome::Finished;
    platform::ReadableFile& in = *opened;
    static_assert(kFirstChunkBytes >= kKeyBlockHeadBytes);
    bool first = true;
    // Fills the request unless the file ends (a failed read counts as the end).
    DecodedText text([&in](char* dst, std::size_t n) { return in.read(dst, n); }, true);
    return impl_->scan(
        [&text, &first](char* dst, std::size_t n) {
            std::size_t got = 0;
            while (got < n) {
                const std::int64_t r = text.read(dst + got, n - got);
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            // A private key under a name that does not say so reads as an
            // empty file, as a sensitive name would. The first request
            // holds more than the opening that is judged.
            if (first && opens_private_key_block(std::string_view(dst, got))) got = 0;
            first = false;
            return got;
        },
        text, on_hit);
}

ScanOutcome FileScanner::scan_bytes(std::string_view data, const LineHitFn& on_hit) {
    if (!valid()) return ScanOutcome::Finished;
    DecodedText text(
        [&data](char* dst, std::size_t n) {
            const std::size_t got = n < data.size() ? n : data.size();
            std::memcpy(dst, data.data(), got);
            data.remove_prefix(got);
            return static_cast<std::int64_t>(got);
        },
        true);
    return impl_->scan(
        [&text](char* dst, std::size_t n) {
            std::size_t got = 0;
            while (got < n) {
                const std::int64_t r = text.read(dst + got, n - got);
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            return got;
        },
        text, on_hit);
}

}  // namespace tarvikapp
