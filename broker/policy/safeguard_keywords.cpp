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

KeywordSet::KeywordSet(std::span<const Keyword> keywords)
    : bits_((std::size_t{1} << kHashBits) / 64, 0), pair_flags_(std::size_t{1} << 16, 0) {
    for (auto& table : by_offset_)
        table.assign((std::size_t{1} << 16) / 64, 0);
    for (const Keyword& k : keywords) {
        if (k.text.size() < 3) throw std::invalid_argument("keyword shorter than three bytes");
        Stored& stored = keywords_.emplace_back();
        stored.size = k.text.size();
        stored.lower = ascii_lower(k.text);
        stored.exact = std::string(k.text);
        stored.any_case = k.any_case;
        if (k.text.size() <= 8 * Stored::kWords) {
            const std::string_view w = k.any_case ? std::string_view(stored.lower) : std::string_view(stored.exact);
            stored.words = static_cast<unsigned>((w.size() + 7) / 8);
            for (unsigned i = 0; i < stored.words; ++i) {
                unsigned char want[8] = {}, fold[8] = {}, mask[8] = {};
                for (std::size_t b = 0; b < 8 && 8 * i + b < w.size(); ++b) {
                    const char c = w[8 * i + b];
                    want[b] = static_cast<unsigned char>(c);
                    fold[b] = k.any_case && c >= 'a' && c <= 'z' ? 0x20 : 0;
                    mask[b] = 0xff;
                }
                std::memcpy(&stored.word[i].want, want, 8);
                std::memcpy(&stored.word[i].fold, fold, 8);
                std::memcpy(&stored.word[i].mask, mask, 8);
            }
        }
        const std::uint32_t index = static_cast<std::uint32_t>(keywords_.size() - 1);
        // Every letter-case variant of the first three bytes (one, for an
        // exact keyword).
        for (unsigned variant = 0; variant < (k.any_case ? 8u : 1u); ++variant) {
            std::uint32_t v = 0;
            for (unsigned b = 0; b < 3; ++b) {
                char c = k.text[b];
                if (k.any_case) c = (variant >> b) & 1u ? ascii_upper(c) : ascii_lower(c);
                v |= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << (8 * b);
            }
            const std::uint32_t h = hash(v);
            bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
            entries_.push_back({h, index});
        }
    }
    // The pairs: for each keyword the rarest at an even offset and the
    // rarest at an odd one, among the first nine bytes (so at most kReach
    // bytes after the start, as the pass assumes).
    for (const Stored& k : keywords_) {
        const std::string_view w = k.any_case ? std::string_view(k.lower) : std::string_view(k.exact);
        std::size_t best[2] = {0, 1};
        for (std::size_t o = 0; o + 1 < w.size() && o <= kReach; ++o) {
            auto score = [&](std::size_t at) { return commonness(w[at]) * commonness(w[at + 1]); };
            if (score(o) < score(best[o % 2])) best[o % 2] = o;
        }
        for (std::size_t o : best) {
            for (unsigned variant = 0; variant < (k.any_case ? 4u : 1u); ++variant) {
                char a = w[o], b = w[o + 1];
                if (k.any_case) {
                    a = variant & 1u ? ascii_upper(a) : a;
                    b = variant & 2u ? ascii_upper(b) : b;
                }
                const unsigned char bytes[2] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
                const std::uint32_t pair = pair_at(bytes);
                pair_flags_[pair] = 1;
                by_offset_[o][pair >> 6] |= std::uint64_t{1} << (pair & 63);
            }
        }
    }
    starts_of_pair_.assign(std::size_t{1} << 16, 0);
    for (std::uint32_t pair = 0; pair < starts_of_pair_.size(); ++pair) {
        for (std::size_t o = 0; o <= kReach; ++o) {
            if ((by_offset_[o][pair >> 6] >> (pair & 63)) & 1u)
                starts_of_pair_[pair] |= static_cast<std::uint8_t>(1u << (kReach - o));
        }
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.keyword < b.keyword;
    });
    entries_.erase(
        std::unique(entries_.begin(), entries_.end(),
                    [](const Entry& a, const Entry& b) { return a.hash == b.hash && a.keyword == b.keyword; }),
        entries_.end());
    bucket_start_.assign((std::size_t{1} << (kHashBits - 6)) + 1, 0);
    for (std::size_t b = 0, e = 0; b < bucket_start_.size(); ++b) {
        while (e < entries_.size() && (entries_[e].hash >> 6) < b)
            ++e;
        bucket_start_[b] = static_cast<std::uint32_t>(e);
    }
}

}  // namespace tarvikapp
