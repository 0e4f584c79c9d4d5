// The literal that the in-process search looks for before running a
// regular expression: for any expression that compiles and any line, a
// match in the line means the line holds that literal (ASCII case ignored
// when the search ignores case). Otherwise the prefilter would lose hits.
// Input: flags byte, pattern, '\n', line.
#include <boost/regex.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/workspace/search_literal.h"

using namespace tarvikapp;

namespace {

using Regex = boost::basic_regex<char, boost::cpp_regex_traits<char>>;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool icase = data[0] & 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return 0;
    const std::string pattern(input.substr(0, nl));
    std::string line(input.substr(nl + 1));
    if (line.find('\n') != std::string::npos) line.resize(line.find('\n'));

    const std::string literal = required_literal(pattern);
    if (literal.find('\n') != std::string::npos) std::abort();
    Regex::flag_type flags = Regex::ECMAScript;
    if (icase) flags |= Regex::icase;
    Regex regex;
    try {
        regex.assign(pattern, flags);
    } catch (const std::exception&) {
        return 0;
    }
    bool found = false;
    try {
        boost::match_results<std::string::const_iterator> m;
        found = boost::regex_search(line.cbegin(), line.cend(), m, regex,
                                    boost::match_single_line | boost::match_not_dot_newline);
    } catch (const std::exception&) {
        return 0;
    }
    if (!found || literal.empty()) return 0;
    const bool holds = icase ? lower_ascii(line).find(lower_ascii(literal)) != std::string::npos
                             : line.find(literal) != std::string::npos;
    if (!holds) std::abort();
    return 0;
}
