// JsonlDecoder on arbitrary bytes cut into arbitrary chunks: the lines it
// delivers and the bytes it keeps pending must not depend on where the
// chunks were cut. A plain split of the whole input is the reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/jsonl_decoder.h"

using namespace tarvikapp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the chunk sizes; the rest is the stream.
    std::uint32_t state = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8);
    const char* stream = reinterpret_cast<const char*>(data + 2);
    const std::size_t n = size - 2;

    std::vector<std::string> expected;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (stream[i] != '\n') continue;
        std::string line(stream + line_start, i - line_start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) expected.push_back(std::move(line));
        line_start = i + 1;
    }

    JsonlDecoder decoder;
    std::vector<std::string> got;
    for (std::size_t pos = 0; pos < n;) {
        state = state * 1103515245u + 12345u;
        // Mostly small chunks, sometimes empty ones, sometimes the rest.
        std::size_t chunk = (state >> 16) % 9;
        if ((state >> 28) == 0) chunk = n - pos;
        if (chunk > n - pos) chunk = n - pos;
        std::vector<std::string> lines;
        std::string error;
        if (!decoder.feed(stream + pos, chunk, lines, &error) || !error.empty()) std::abort();
        for (auto& l : lines)
            got.push_back(std::move(l));
        pos += chunk;
    }
    if (got != expected || decoder.pending_size() != n - line_start) std::abort();
    return 0;
}
