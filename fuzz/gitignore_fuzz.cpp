// One ignore file and one path (input: the file's text, a NUL, the path).
// Besides never failing or hanging on any pattern, the answer must not
// depend on which matcher ran: each plain character of a line written as
// a one-character class sends the line through the general automaton
// instead of the string comparisons, and must match exactly the same
// paths. The last matching line decides, so the whole file must answer as
// its lines asked one by one from the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "broker/workspace/gitignore.h"

using namespace tarvikapp;

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

// The line with each plain ASCII letter or digit as "[c]"; false when the
// line has classes of its own (their insides must stay as written).
bool classed(std::string_view line, std::string& out) {
    if (line.find_first_of("[]") != std::string_view::npos) return false;
    out.clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            out += c;
            out += line[++i];
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) return 0;
    const std::string_view text = input.substr(0, nul);
    const std::string_view path = input.substr(nul + 1);
    if (text.size() > 4096 || path.size() > 1024) return 0;

    const IgnoreFile file(text);
    const std::vector<std::string_view> lines = lines_of(text);
    std::string other;
    for (bool directory : {false, true}) {
        const IgnoreMatch whole = file.match(path, directory);
        IgnoreMatch by_lines = IgnoreMatch::None;
        for (auto it = lines.rbegin(); it != lines.rend() && by_lines == IgnoreMatch::None; ++it) {
            // Only the file's first line may open with a byte-order mark:
            // a blank line ahead keeps a later line's as written.
            const bool first = it + 1 == lines.rend();
            std::string single(first ? 0 : 1, '\n');
            single.append(*it);
            by_lines = IgnoreFile(single).match(path, directory);
        }
        if (whole != by_lines) std::abort();
        for (std::string_view line : lines) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!classed(line, other)) continue;
            if (IgnoreFile(line).match(path, directory) != IgnoreFile(other).match(path, directory)) std::abort();
        }
    }
    return 0;
}
