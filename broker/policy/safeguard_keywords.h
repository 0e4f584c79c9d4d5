// Many keywords found in one pass over a text, for the prefilter of the
// credential families: a family's scanner runs only where one of its
// keywords occurs.
//
// Every keyword is at least three bytes long. The pass hashes the three
// bytes at each position into a bit table that holds the first three bytes
// of every keyword (each letter-case variant, for a keyword of any case);
// a position whose bit is clear starts no keyword, and one whose bit is set
// is compared with the few keywords of that hash. The table is 32 KiB, so
// the pass is one load of the text and one of the table per byte, with no
// chain from one byte to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
        std::size_t i = 0;
        for (; i + 4 <= n; ++i) {
            std::uint32_t v;
            std::memcpy(&v, p + i, 4);
            v &= 0xFFFFFFu;
            const std::uint32_t h = hash(v);
            if ((bits_[h >> 6] >> (h & 63)) & 1u) {
                if (verify(text, i, h, visit)) return true;
            }
        }
        for (; i + 3 <= n; ++i) {
            const std::uint32_t v = p[i] | (p[i + 1] << 8) | (p[i + 2] << 16);
            const std::uint32_t h = hash(v);
            if ((bits_[h >> 6] >> (h & 63)) & 1u) {
                if (verify(text, i, h, visit)) return true;
            }
        }
        return false;
    }
    bool any(std::string_view text) const {
        return scan(text, [](std::size_t, std::size_t) { return true; });
    }
    std::size_t size() const { return keywords_.size(); }

private:
    static constexpr unsigned kHashBits = 18;
    static std::uint32_t hash(std::uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); }

    bool matches(std::string_view text, std::size_t at, std::size_t k) const;

    template <class Visit>
    bool verify(std::string_view text, std::size_t at, std::uint32_t h, Visit& visit) const {
        // Entries sorted by hash, then keyword index.
        std::size_t lo = 0, hi = entries_.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (entries_[mid].hash < h)
                lo = mid + 1;
            else
                hi = mid;
        }
        std::size_t last = static_cast<std::size_t>(-1);
        for (; lo < entries_.size() && entries_[lo].hash == h; ++lo) {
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
    struct Stored {
        std::string lower;
        std::string exact;
        bool any_case;
    };
    std::vector<std::uint64_t> bits_;
    std::vector<Entry> entries_;
    std::vector<Stored> keywords_;
};

}  // namespace tarvikapp
