/*
 * Cuts chunks into lines; the bytes after the last LF wait in pending_ until a later chunk brings
 * the next LF.
 */
#include "core/jsonl_decoder.h"

#include <cstring>

namespace tarvikapp {

bool JsonlDecoder::feed(const char* data, std::size_t size, std::vector<std::string>& lines, std::string* error) {
    // The whole chunk counts, complete lines included; a sum of exactly 16 MiB still passes.
    if (pending_.size() + size > kJsonlMaxPending) {
        if (error) *error = "JSONL buffer overflow";
        // Swapping gives the buffer's memory back, where clear() could keep it.
        std::string().swap(pending_);
        return false;
    }
    // Lines wholly inside the chunk are cut from the chunk directly, so a
    // large chunk is not copied into the pending buffer first.
    std::size_t start = 0;
    auto emit = [&lines](const char* p, std::size_t n) {
        // Joined lines pass here too, so a CR that ended the previous chunk is still dropped.
        if (n > 0 && p[n - 1] == '\r') --n;
        if (n > 0) lines.emplace_back(p, n);
    };
    const char* nl = size ? static_cast<const char*>(std::memchr(data, '\n', size)) : nullptr;
    if (nl == nullptr) {
        pending_.append(data, size);
        return true;
    }
    // pending_ never holds an LF, so searching the new chunk alone is enough.
    if (!pending_.empty()) {
        pending_.append(data, static_cast<std::size_t>(nl - data));
        emit(pending_.data(), pending_.size());
        pending_.clear();
        start = static_cast<std::size_t>(nl - data) + 1;
        nl = start < size ? static_cast<const char*>(std::memchr(data + start, '\n', size - start)) : nullptr;
    }
    while (nl != nullptr) {
        const std::size_t end = static_cast<std::size_t>(nl - data);
        emit(data + start, end - start);
        start = end + 1;
        nl = start < size ? static_cast<const char*>(std::memchr(data + start, '\n', size - start)) : nullptr;
    }
    // For "a\nbc", start is 2 and "bc" stays pending.
    pending_.append(data + start, size - start);
    return true;
}

}  // namespace tarvikapp
