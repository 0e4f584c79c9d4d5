// The terminal search: the agent's query found in an event's text, ASCII
// letters in either case, other bytes as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvikapp {

// Time linear in text and query together (Knuth-Morris-Pratt over folded
// bytes): a long query against a long event must not cost their product.
// Built once per call and used for every event. An empty query is found
// everywhere.
class FoldedQuery {
public:
    explicit FoldedQuery(std::string_view query);
    bool found_in(std::string_view text) const;

private:
    std::string needle_;  // ASCII lower case
    // border_[i]: length of the longest proper prefix of needle_[0..i]
    // that is also its suffix: where a partial match resumes.
    std::vector<std::size_t> border_;
};

}  // namespace tarvikapp
