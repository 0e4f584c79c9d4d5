#include "broker/policy/safeguard_keywords.h"

#include <algorithm>
#include <stdexcept>

#include "core/ascii.h"

namespace tarvikapp {

namespace {

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

}  // namespace

KeywordSet::KeywordSet(std::span<const Keyword> keywords) : bits_((std::size_t{1} << kHashBits) / 64, 0) {
    for (const Keyword& k : keywords) {
        if (k.text.size() < 3) throw std::invalid_argument("keyword shorter than three bytes");
        keywords_.push_back({ascii_lower(k.text), std::string(k.text), k.any_case});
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
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.keyword < b.keyword;
    });
    entries_.erase(
        std::unique(entries_.begin(), entries_.end(),
                    [](const Entry& a, const Entry& b) { return a.hash == b.hash && a.keyword == b.keyword; }),
        entries_.end());
}

bool KeywordSet::matches(std::string_view text, std::size_t at, std::size_t k) const {
    const Stored& s = keywords_[k];
    if (text.size() - at < s.exact.size()) return false;
    if (!s.any_case) return text.compare(at, s.exact.size(), s.exact) == 0;
    for (std::size_t i = 0; i < s.lower.size(); ++i) {
        if (ascii_lower(text[at + i]) != s.lower[i]) return false;
    }
    return true;
}

}  // namespace tarvikapp
