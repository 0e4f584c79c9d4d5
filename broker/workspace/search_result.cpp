/*
 * Collects hits up to a limit and shapes the JSON answer for success or failure. The search calls
 * add for each hit until it returns false, then result; both answers carry "ok" and "hits", so a
 * reader can test them alike.
 */
#include "broker/workspace/search_result.h"

#include "core/utf.h"

namespace tarvikapp {

std::string search_preview(std::string_view line, std::string_view ellipsis) {
    if (line.size() <= kSearchPreviewBytes) return std::string(line);
    std::string preview(line.substr(0, utf8_cut(line, kSearchPreviewBytes)));
    preview += ellipsis;
    return preview;
}

bool SearchHits::add(JsonValue hit, const std::string& path) {
    paths_.insert(path);
    hits_.push(std::move(hit));
    ++count_;
    // Tested after the hit is stored: with a limit of 2 the second hit is kept, add returns false,
    // and truncated is set even if no third match exists.
    if (count_ >= max_results_) truncated_ = true;
    return !truncated_;
}

JsonValue SearchHits::result() const {
    JsonValue r = JsonValue::object();
    r.set("count") = count_;
    r.set("fileCount") = static_cast<std::int64_t>(paths_.size());
    r.set("hits") = hits_;
    r.set("ok") = true;
    r.set("truncated") = truncated_;
    return r;
}

JsonValue search_error(const std::string& message) {
    JsonValue r = JsonValue::object();
    r.set("error") = message;
    r.set("hits") = JsonValue::array();
    r.set("ok") = false;
    return r;
}

}  // namespace tarvikapp
