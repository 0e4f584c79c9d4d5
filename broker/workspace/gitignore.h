// One ignore file (.gitignore, .ignore, .rgignore, an exclude file) in
// gitignore syntax: blank lines and '#' comments skipped, '\' escaping the
// next character, trailing white space dropped unless the line ends with
// an escaped space (ripgrep's reading, which trims tabs too), '!' negating, a
// trailing '/' matching folders only, a '/' elsewhere anchoring the
// pattern at the file's folder (otherwise it matches a name at any depth),
// '*' and '?' and '[...]' within one name, "**/" and "/**/" for any number
// of folders and "/**" for everything inside (exactly two stars: more, or
// two inside a name, are one star). Letter case counts, on every
// system, and '?' and a class take one character (a UTF-8 sequence), not
// one byte. A line that cannot be a pattern (an unclosed '[', a trailing
// lone '\') is dropped, and so never matches, as git treats it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvikapp {

enum class IgnoreMatch { None, Ignore, Whitelist };

class IgnoreFile {
public:
    IgnoreFile() = default;
    explicit IgnoreFile(std::string_view text);

    bool empty() const { return patterns_.empty(); }

    // The last pattern matching `path` (relative to the file's folder,
    // components joined by '/', UTF-8) decides: Ignore, or Whitelist for a
    // negated one; None when no pattern matches.
    IgnoreMatch match(std::string_view path, bool is_directory) const;

private:
    struct Token {
        // AnyFolders ("**/": nothing, or anything up to a '/') is two
        // states: before it has read anything, and inside it, where it can
        // only be left through a '/'.
        enum Kind : std::uint8_t { Char, AnyChar, Class, Star, AnyFolders, InFolders, Everything } kind = Char;
        bool negated = false;          // Class: "[!...]" or "[^...]"
        char32_t ch = 0;               // Char
        std::vector<char32_t> ranges;  // Class: inclusive pairs
    };
    struct Pattern {
        enum Kind : std::uint8_t { Literal, Suffix, Prefix, General } kind = General;
        bool negated = false;
        bool directory_only = false;
        bool on_name = false;  // compared with the last component only
        std::string text;      // Literal: the whole; Suffix / Prefix: the fixed part; General: the fixed start
        std::string tail;      // General: the fixed end
        std::vector<Token> tokens;
    };

    static bool parse_line(std::string_view line, Pattern& out);
    static bool matches(const Pattern& pattern, std::string_view path, std::string_view name);
    static bool run_tokens(const std::vector<Token>& tokens, std::string_view subject);

    std::vector<Pattern> patterns_;
};

}  // namespace tarvikapp
