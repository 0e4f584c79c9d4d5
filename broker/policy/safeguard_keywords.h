// Many keywords found in one pass over a text, for the prefilter of the
// credential families: a family's scanner runs only where one of its
// keywords occurs.
//
// Every keyword is at least three bytes long. The pass looks up the pair
// of bytes at every second position in a bit table of pairs the keywords
// hold (8 KiB; each letter-case variant, for a keyword of any case); where
// one is set, the three bytes at the starts it could belong to are hashed
// into a second bit table of the keywords' first three bytes (32 KiB), and
// only a set bit there leads to comparing the few keywords of that hash.
// The first loop has no branch that depends on the text, so it runs at the
// speed of its loads.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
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
        // Every keyword is entered in the pair table by two of its pairs
        // of bytes, one at an even and one at an odd offset (the rarest
        // such pairs of its first nine bytes), so an occurrence anywhere
        // puts one of them at an even position of the text. Only the
        // pairs at even positions are looked up, without a branch: the
        // positions whose pair is set are collected, then the starts that
        // hold that pair at its offset are tried against the three-byte
        // table.
        // Starts wait until no later pair can name them (a pair names
        // starts up to kReach bytes before it), so each is tried once and
        // in the order of the text.
        std::size_t waiting_base = 0;
        std::uint32_t waiting = 0;  // bit i: start waiting_base + i
        auto try_below = [&](std::size_t limit) {
            while (waiting) {
                const std::size_t start = waiting_base + static_cast<std::size_t>(std::countr_zero(waiting));
                if (start >= limit) break;
                waiting &= waiting - 1;
                if (try_at(text, start, visit)) return true;
            }
            return false;
        };
        for (std::size_t base = 0; base + 2 <= n; base += 128) {
            // The flags of 64 pairs, then the set ones: no step of the
            // first loop waits for the one before.
            const std::size_t stop = std::min(n - 1, base + 128);
            alignas(8) unsigned char flags[64] = {};
            for (std::size_t j = base, k = 0; j < stop; j += 2, ++k)
                flags[k] = pair_flags_[pair_at(p + j)];
            for (std::size_t word = 0; word < 64; word += 8) {
                std::uint64_t set;
                std::memcpy(&set, flags + word, 8);
                while (set) {
                    // Flags are 0 or 1, one per byte: the lowest set byte.
                    const std::size_t byte = static_cast<std::size_t>(std::countr_zero(set)) / 8;
                    set &= set - 1;
                    const std::size_t at = base + 2 * (word + byte);
                    const std::size_t low = at >= kReach ? at - kReach : 0;
                    if (try_below(low)) return true;
                    waiting = low - waiting_base >= 32 ? 0u : waiting >> (low - waiting_base);
                    waiting_base = low;
                    // All the offsets the pair was entered at, in one load:
                    // bit kReach - o stands for the start at - o.
                    const std::uint32_t starts = starts_of_pair_[pair_at(p + at)];
                    waiting |= at >= kReach ? starts : starts >> (kReach - at);
                }
            }
        }
        if (try_below(n)) return true;
        return false;
    }
    bool any(std::string_view text) const {
        return scan(text, [](std::size_t, std::size_t) { return true; });
    }
    std::size_t size() const { return keywords_.size(); }

private:
    static constexpr unsigned kHashBits = 18;
    static constexpr std::size_t kReach = 7;  // the last offset a pair is taken from
    static std::uint32_t hash(std::uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); }
    // Two bytes as one number, the same way for the text and the tables.
    static std::uint32_t pair_at(const unsigned char* p) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }

    // In the header, so that the pass compares without a call.
    bool matches(std::string_view text, std::size_t at, std::size_t k) const {
        const Stored& s = keywords_[k];
        if (text.size() - at < s.size) return false;
        // Eight bytes at a time where the text holds the whole last word:
        // a letter of an any-case keyword is compared with 0x20 set on
        // both sides, which folds exactly its two cases together.
        if (s.words && text.size() - at >= std::size_t{8} * s.words) {
            const char* t = text.data() + at;
            for (unsigned w = 0; w < s.words; ++w) {
                std::uint64_t v;
                std::memcpy(&v, t + 8 * w, 8);
                if (((v | s.word[w].fold) ^ s.word[w].want) & s.word[w].mask) return false;
            }
            return true;
        }
        if (!s.any_case) {
            for (std::size_t i = 0; i < s.exact.size(); ++i) {
                if (text[at + i] != s.exact[i]) return false;
            }
            return true;
        }
        for (std::size_t i = 0; i < s.lower.size(); ++i) {
            if (ascii_lower(text[at + i]) != s.lower[i]) return false;
        }
        return true;
    }

    template <class Visit>
    bool try_at(std::string_view text, std::size_t i, Visit& visit) const {
        if (i + 3 > text.size()) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
        const std::uint32_t h =
            hash(p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16));
        if (!((bits_[h >> 6] >> (h & 63)) & 1u)) return false;
        return verify(text, i, h, visit);
    }

    template <class Visit>
    bool verify(std::string_view text, std::size_t at, std::uint32_t h, Visit& visit) const {
        // Entries sorted by hash, then keyword index; a bucket holds the
        // entries of 64 neighbouring hashes.
        std::size_t lo = bucket_start_[h >> 6];
        const std::size_t hi = bucket_start_[(h >> 6) + 1];
        while (lo < hi && entries_[lo].hash < h)
            ++lo;
        std::size_t last = static_cast<std::size_t>(-1);
        for (; lo < hi && entries_[lo].hash == h; ++lo) {
            const std::size_t k = entries_[lo].keyword;
            if (k == last) continue;  // case variants of one keyword
            last = k;
            if (matches(text, at, k) && visit(k, at)) return true;
        }
        return false;
    }

    struct Entry {
        std::uint32_t hash;
        std::uint32_t keyword;
    };
    // What a comparison reads first, and the first eight bytes, share
    // one cache line: most starts tried differ from the keyword there.
    struct alignas(64) Stored {
        std::size_t size = 0;
        // The keyword as eight-byte words (none when longer than they hold):
        // the bytes wanted, the 0x20 bits set at its letters when of any
        // case, and which bytes count.
        static constexpr unsigned kWords = 6;
        unsigned words = 0;
        struct Word {
            std::uint64_t want = 0, fold = 0, mask = 0;
        } word[kWords];
        std::string lower;
        std::string exact;
        bool any_case = false;
    };
    std::vector<std::uint64_t> bits_;           // by hash of the first three bytes
    std::vector<unsigned char> pair_flags_;     // 1 for the pairs entered, at any offset
    std::vector<std::uint64_t> by_offset_[8];   // the pairs entered at each offset
    std::vector<std::uint8_t> starts_of_pair_;  // by pair: bit kReach - o when entered at offset o
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> bucket_start_;  // by hash / 64: the first entry of the bucket
    std::vector<Stored> keywords_;
};

}  // namespace tarvikapp
