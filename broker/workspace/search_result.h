// The result object both search engines answer with: hits in the order
// found, the number of distinct files among them, and whether the hit
// limit cut the search short.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace tarvikapp {

// Longest preview of a line, in bytes, before the ellipsis is appended.
inline constexpr std::size_t kSearchPreviewBytes = 240;

// The line cut to kSearchPreviewBytes bytes, moved back to the start of a
// character the cut would split, with `ellipsis` appended when something
// was cut.
std::string search_preview(std::string_view line, std::string_view ellipsis);

class SearchHits {
public:
    // Every limit of 1 or less allows exactly one hit.
    explicit SearchHits(std::int32_t max_results) : max_results_(max_results) {}

    // Appends a hit found in `path`. Returns false once the limit is
    // reached: the caller stops searching.
    bool add(JsonValue hit, const std::string& path);
    bool truncated() const { return truncated_; }

    // {"count","fileCount","hits","ok":true,"truncated"}
    JsonValue result() const;

private:
    std::int32_t max_results_;
    std::int64_t count_ = 0;
    bool truncated_ = false;
    JsonValue hits_ = JsonValue::array();
    std::set<std::string> paths_;
};

// {"error":message,"hits":[],"ok":false}
JsonValue search_error(const std::string& message);

}  // namespace tarvikapp
