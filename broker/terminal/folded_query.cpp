/*
 * The constructor folds the query and works out its borders; found_in then folds the text byte by
 * byte against them, never stepping back in it.
 */
#include "broker/terminal/folded_query.h"

#include "core/ascii.h"

namespace tarvikapp {

FoldedQuery::FoldedQuery(std::string_view query) : needle_(ascii_lower(query)), border_(needle_.size()) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < needle_.size(); ++i) {
        while (k > 0 && needle_[i] != needle_[k])
            k = border_[k - 1];
        if (needle_[i] == needle_[k]) ++k;
        border_[i] = k;
    }
}

bool FoldedQuery::found_in(std::string_view text) const {
    const std::size_t m = needle_.size();
    if (m == 0) return true;
    if (text.size() < m) return false;
    std::size_t k = 0;
    for (const char raw : text) {
        const char c = ascii_lower(raw);
        // For "aab" in "aaab", the third 'a' drops k from 2 to 1, then matches, and 'b' completes
        // it.
        while (k > 0 && needle_[k] != c)
            k = border_[k - 1];
        if (needle_[k] == c && ++k == m) return true;
    }
    return false;
}

}  // namespace tarvikapp
