// Cuts a byte stream into lines. Lines are bytes, not JSON: the decoder
// never looks inside them. One CR before the LF is dropped; empty lines
// are skipped; a final line without LF is never delivered.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvikapp {

inline constexpr std::size_t kJsonlMaxPending = 16u * 1024u * 1024u;

class JsonlDecoder {
public:
    // Appends the complete lines of this chunk to `lines`. On overflow
    // (pending + chunk > 16 MiB) sets *error to "JSONL buffer overflow",
    // empties the decoder and returns false.
    bool feed(const char* data, std::size_t size, std::vector<std::string>& lines, std::string* error = nullptr);

    std::size_t pending_size() const noexcept { return pending_.size(); }

private:
    std::string pending_;
};

}  // namespace tarvikapp
