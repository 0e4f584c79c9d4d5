#include "broker/policy/safeguard_keywords.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/ascii.h"

namespace tarvikapp {

namespace {

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// How often a byte turns up in ordinary text and program output, roughly:
// white space and common small letters most, capitals, digits and
// punctuation less.
int commonness(char c) {
    static constexpr std::string_view kByFrequency = "etaoinsrhldcumfpgwybvkxjqz";
    if (c == ' ') return 30;
    if (c >= 'a' && c <= 'z') return 27 - static_cast<int>(kByFrequency.find(c));
    if (c >= 'A' && c <= 'Z') return 5;  // below '-' and ':', which come in runs (----, ::)
    if ((c >= '0' && c <= '9') || c == '-' || c == ':') return 6;
    if (c == '.' || c == '/') return 8;
    return 4;
}

}  // namespace

KeywordSet::KeywordSet(std::span<const Keyword> keywords) : pair_flags_(std::size_t{1} << 16, 0) {
    struct Entered {
        std::uint32_t pair;
        Entry entry;
    };
    std::vector<Entered> entered;
    for (const Keyword& k : keywords) {
        if (k.text.size() < 3) throw std::invalid_argument("keyword shorter than three bytes");
        Stored& stored = keywords_.emplace_back();
        stored.any_case = k.any_case;
        stored.text = k.any_case ? ascii_lower(k.text) : std::string(k.text);
        const std::string_view w = stored.text;
        for (std::size_t i = 0; i < w.size(); i += 8) {
            unsigned char want[8] = {}, fold[8] = {}, mask[8] = {};
            for (std::size_t b = 0; b < 8 && i + b < w.size(); ++b) {
                const char c = w[i + b];
                want[b] = static_cast<unsigned char>(c);
                fold[b] = k.any_case && c >= 'a' && c <= 'z' ? 0x20 : 0;
                mask[b] = 0xff;
            }
            Word& word = stored.words.emplace_back();
            std::memcpy(&word.want, want, 8);
            std::memcpy(&word.fold, fold, 8);
            std::memcpy(&word.mask, mask, 8);
        }
        Entry entry;
        entry.keyword = static_cast<std::uint32_t>(keywords_.size() - 1);
        entry.longer = w.size() > 8;
        entry.want = stored.words[0].want;
        entry.fold = stored.words[0].fold;
        entry.mask = stored.words[0].mask;
        // The rarest pair at an even offset and the rarest at an odd one,
        // among the first nine bytes (so at most kReach bytes after the
        // start, as the pass assumes).
        std::size_t best[2] = {0, 1};
        for (std::size_t o = 0; o + 1 < w.size() && o <= kReach; ++o) {
            // A byte doubled outside the letters comes in runs ("--",
            // "==", "//"): as common as two spaces.
            auto score = [&](std::size_t at) {
                if (w[at] == w[at + 1] && !(w[at] >= 'a' && w[at] <= 'z')) return commonness(' ') * commonness(' ');
                return commonness(w[at]) * commonness(w[at + 1]);
            };
            if (score(o) < score(best[o % 2])) best[o % 2] = o;
        }
        for (std::size_t o : best) {
            entry.offset = static_cast<std::uint8_t>(o);
            for (unsigned variant = 0; variant < (k.any_case ? 4u : 1u); ++variant) {
                char a = w[o], b = w[o + 1];
                if (k.any_case) {
                    a = variant & 1u ? ascii_upper(a) : a;
                    b = variant & 2u ? ascii_upper(b) : b;
                }
                const unsigned char bytes[2] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
                entered.push_back({pair_at(bytes), entry});
            }
        }
    }
    // By pair, then by keyword and offset; a variant that is no other
    // (a pair without letters) once.
    std::sort(entered.begin(), entered.end(), [](const Entered& a, const Entered& b) {
        if (a.pair != b.pair) return a.pair < b.pair;
        if (a.entry.keyword != b.entry.keyword) return a.entry.keyword < b.entry.keyword;
        return a.entry.offset < b.entry.offset;
    });
    entered.erase(std::unique(entered.begin(), entered.end(),
                              [](const Entered& a, const Entered& b) {
                                  return a.pair == b.pair && a.entry.keyword == b.entry.keyword &&
                                         a.entry.offset == b.entry.offset;
                              }),
                  entered.end());
    pair_first_.assign((std::size_t{1} << 16) + 1, 0);
    for (const Entered& e : entered) {
        pair_flags_[e.pair] = 1;
        entries_.push_back(e.entry);
        ++pair_first_[e.pair + 1];
    }
    for (std::size_t i = 1; i < pair_first_.size(); ++i)
        pair_first_[i] += pair_first_[i - 1];
    neighbours_of_.assign(entries_.size(), 0);
    for (std::size_t pair = 0; pair + 1 < pair_first_.size(); ++pair) {
        const std::uint32_t first = pair_first_[pair], count = pair_first_[pair + 1] - first;
        if (count <= kFewEntries) continue;
        if (count > kMostEntries) throw std::invalid_argument("too many keywords share a pair of bytes");
        neighbours_of_[first] = static_cast<std::uint16_t>(neighbours_.size());
        Neighbours& by = neighbours_.emplace_back();
        for (std::uint32_t i = 0; i < count; ++i) {
            const Entry& e = entries_[first + i];
            const std::string_view w = keywords_[e.keyword].text;
            const std::size_t o = e.offset;
            const auto bit = static_cast<std::uint16_t>(1u << i);
            // An entry allows every byte where its keyword has none.
            for (unsigned low = 0; low < 16; ++low) {
                if (o == 0 || (static_cast<unsigned char>(w[o - 1]) & 15u) == low) by.before[low] |= bit;
                if (o + 2 >= w.size() || (static_cast<unsigned char>(w[o + 2]) & 15u) == low) by.after[low] |= bit;
            }
            if (o == 0) by.before[16] |= bit;
            if (o + 2 >= w.size()) by.after[16] |= bit;
        }
    }
    // The occurrences that can wait at once: kReach + 1 starts, each with
    // every keyword that the longest one there holds as a prefix.
    std::size_t chain = 0;
    for (const Stored& k : keywords_) {
        std::size_t prefixes = 0;
        for (const Stored& other : keywords_)
            prefixes += ascii_lower(k.text).starts_with(ascii_lower(other.text)) ? 1 : 0;
        chain = std::max(chain, prefixes);
    }
    if ((kReach + 1) * chain > Pending::kCapacity) throw std::invalid_argument("too many keywords share a prefix");
}

}  // namespace tarvikapp
