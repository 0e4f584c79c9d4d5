// Many keywords found in one pass over a text, for the prefilter of the
// credential families: a family's scanner runs only where one of its
// keywords occurs.
//
// Every keyword is at least three bytes long, and is entered by two of its
// pairs of bytes: one at an even and one at an odd offset among its first
// nine bytes. An occurrence at an even start puts the first at an even
// position of the text, one at an odd start the second, so the pass looks
// up only the pair at every second position, in a table of the pairs
// entered (a byte each, 64 KiB; each letter-case variant, for a keyword of
// any case). That first loop has no branch that depends on the text, and
// gathers the flags of 64 pairs into the bits of one word. Where a pair is
// set, its entries (keyword and offset) name the one start each keyword
// can have there, and the keyword is compared with the text at it, eight
// bytes at a time; where a pair has more than a few entries, the bytes on
// either side of it first rule out those whose keyword has other bytes
// there. Each occurrence is met through exactly one entry, so nothing is
// compared twice.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"

namespace tarvikapp {

class KeywordSet {
public:
    struct Keyword {
        std::string_view text;  // at least three bytes
        bool any_case;          // ASCII letters match in either case
    };
    explicit KeywordSet(std::span<const Keyword> keywords);

    // Calls visit(index, position) for every occurrence of every keyword,
    // by position, and at one position by index; stops early when visit
    // gives true. Gives whether it stopped.
    template <class Visit>
    bool scan(std::string_view text, Visit&& visit) const {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        if (n < 3) return false;
        // Occurrences found wait, in order, until no later pair can name a
        // start before theirs (a pair names starts up to kReach bytes
        // before it).
        Pending pending;
        for (std::size_t base = 0; base + 2 <= n; base += 128) {
            const std::size_t stop = std::min(n - 1, base + 128);
            // The flags of 64 pairs as the bits of one word: no step of
            // this loop waits for the one before but by an or, and the
            // loop over the set ones below ends once per 128 bytes.
            std::uint64_t set = 0;
            for (std::size_t j = base, k = 0; j < stop; j += 2, ++k)
                set |= static_cast<std::uint64_t>(pair_flags_[pair_at(p + j)]) << k;
            while (set) {
                const std::size_t at = base + 2 * static_cast<std::size_t>(std::countr_zero(set));
                set &= set - 1;
                if (pending.flush_before(at >= kReach ? at - kReach : 0, visit)) return true;
                const std::uint32_t pair = pair_at(p + at);
                const std::uint32_t first = pair_first_[pair], count = pair_first_[pair + 1] - first;
                std::uint32_t entries = (1u << count) - 1;
                if (count > kFewEntries) {
                    // Many keywords share the pair: the bytes on either
                    // side of it rule most of them out.
                    const Neighbours& by = neighbours_[neighbours_of_[first]];
                    entries = by.before[at > 0 ? p[at - 1] & 15u : 16u] & by.after[at + 2 < n ? p[at + 2] & 15u : 16u];
                }
                for (; entries; entries &= entries - 1) {
                    const Entry& en = entries_[first + static_cast<std::uint32_t>(std::countr_zero(entries))];
                    if (at < en.offset) continue;
                    const std::size_t start = at - en.offset;
                    if (n - start >= 8) {
                        std::uint64_t v;
                        std::memcpy(&v, p + start, 8);
                        if (((v | en.fold) ^ en.want) & en.mask) continue;
                        if (en.longer && !matches(text, start, en.keyword)) continue;
                    } else if (!matches(text, start, en.keyword)) {
                        continue;
                    }
                    pending.add(start, en.keyword);
                }
            }
        }
        return pending.flush_before(n, visit);
    }
    bool any(std::string_view text) const {
        return scan(text, [](std::size_t, std::size_t) { return true; });
    }
    std::size_t size() const { return keywords_.size(); }

private:
    static constexpr std::size_t kReach = 7;  // the last offset a pair is taken from
    // Two bytes as one number, the same way for the text and the tables.
    static std::uint32_t pair_at(const unsigned char* p) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }

    // Occurrences found and not yet visited, by position and index. Their
    // starts lie within kReach bytes of the last pair read, so few wait.
    struct Pending {
        struct Hit {
            std::size_t start;
            std::uint32_t keyword;
        };
        // At most kReach + 1 starts, each with the keywords that one
        // keyword's text holds as a prefix (the constructor checks the
        // table's longest such chain against this).
        static constexpr std::size_t kCapacity = 64;
        std::array<Hit, kCapacity> hits;
        std::size_t first = 0, end = 0;  // the waiting ones; visited ones before them
        void add(std::size_t start, std::uint32_t keyword) {
            if (end == kCapacity) {  // the waiting ones to the front
                std::copy(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(), hits.begin());
                end -= first;
                first = 0;
            }
            std::size_t i = end++;
            while (i > first &&
                   (hits[i - 1].start > start || (hits[i - 1].start == start && hits[i - 1].keyword > keyword))) {
                hits[i] = hits[i - 1];
                --i;
            }
            hits[i] = {start, keyword};
        }
        template <class Visit>
        bool flush_before(std::size_t limit, Visit& visit) {
            for (; first < end && hits[first].start < limit; ++first) {
                if (visit(static_cast<std::size_t>(hits[first].keyword), hits[first].start)) return true;
            }
            if (first == end) first = end = 0;
            return false;
        }
    };

    // The whole keyword at `at`, near the text's end included. Eight bytes
    // at a time where the text holds the keyword's last word.
    bool matches(std::string_view text, std::size_t at, std::size_t k) const {
        const Stored& s = keywords_[k];
        if (text.size() - at < s.text.size()) return false;
        if (text.size() - at >= 8 * s.words.size()) {
            for (std::size_t w = 0; w < s.words.size(); ++w) {
                std::uint64_t v;
                std::memcpy(&v, text.data() + at + 8 * w, 8);
                if (((v | s.words[w].fold) ^ s.words[w].want) & s.words[w].mask) return false;
            }
            return true;
        }
        for (std::size_t i = 0; i < s.text.size(); ++i) {
            const char c = text[at + i];
            if ((s.any_case ? ascii_lower(c) : c) != s.text[i]) return false;
        }
        return true;
    }

    // Eight bytes of a keyword: the bytes wanted, the 0x20 bits set at its
    // letters when of any case (which folds exactly a letter's two cases
    // together), and which bytes count.
    struct Word {
        std::uint64_t want = 0, fold = 0, mask = 0;
    };
    // One keyword reached through one pair at one offset, with the
    // keyword's first eight bytes.
    struct Entry {
        std::uint64_t want = 0, fold = 0, mask = 0;
        std::uint32_t keyword = 0;
        std::uint8_t offset = 0;
        bool longer = false;  // more than eight bytes: the whole is compared after
    };
    struct Stored {
        std::string text;  // in small letters when of any case
        bool any_case = false;
        std::vector<Word> words;
    };
    // Which entries of a pair the bytes on either side of it allow (bit i:
    // its entry i): by the low four bits of the byte before the pair and
    // of the byte after it, the same for a letter's two cases; at 16 where
    // the text has no such byte. Kept for the pairs of more than a few
    // entries, at most 16.
    static constexpr std::uint32_t kFewEntries = 2;
    static constexpr std::uint32_t kMostEntries = 16;
    struct Neighbours {
        std::array<std::uint16_t, 17> before{}, after{};
    };
    std::vector<unsigned char> pair_flags_;  // 1 for the pairs entered, at any offset
    std::vector<std::uint32_t> pair_first_;  // by pair: its first entry; the next pair's ends them
    std::vector<Neighbours> neighbours_;
    std::vector<std::uint16_t> neighbours_of_;  // by the first entry of a pair of many
    std::vector<Entry> entries_;
    std::vector<Stored> keywords_;
};

}  // namespace tarvikapp
