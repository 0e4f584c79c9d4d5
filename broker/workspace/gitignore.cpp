// Most lines of real ignore files are a plain name, "*.ext" or "name*":
// those compare as strings. The rest run as a small automaton over the
// characters of the path: the set of pattern positions reachable so far
// advances one character at a time, so no pattern, however many stars it
// holds, costs more than its length times the path's.
#include "broker/workspace/gitignore.h"

#include <algorithm>

#include "core/utf.h"

namespace tarvikapp {

namespace {

// A byte that starts no well-formed sequence is one character of its own,
// numbered past the last code point so that it equals no real one.
constexpr char32_t kLoneByte = 0x110000;

// Decodes the character at `i` and moves `i` past it; `i` must be below `s.size()`. A malformed or
// cut-off sequence uses up one byte only, so the bytes after it are decoded on their own:
// "\xE2\x80" at the end of the text gives 0x1100E2, then 0x110080.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t n = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        // The second byte's range is narrowed for four lead bytes: after E0 and F0 to refuse
        // overlong forms, after ED to refuse surrogates, after F4 to stay at or below U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    }
    // The length test comes first and `ok` guards the loop, so no byte past the end is read.
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
        const unsigned char b = at(i + k);
        ok = b >= (k == 1 ? lo : 0x80) && b <= (k == 1 ? hi : 0xBF);
        cp = cp << 6 | (b & 0x3F);
    }
    if (!ok) {
        ++i;
        return kLoneByte + c;
    }
    i += n;
    return cp;
}

// `line` without its trailing Unicode white space.
std::string_view trim_trailing_space(std::string_view line) {
    static constexpr std::string_view kWide[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8",
                                                 "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (;;) {
        if (line.empty()) return line;
        const char c = line.back();
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            line.remove_suffix(1);
            continue;
        }
        // U+2000 to U+200A
        if (line.size() >= 3 && line.substr(line.size() - 3, 2) == "\xE2\x80" &&
            static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x8A) {
            line.remove_suffix(3);
            continue;
        }
        bool wide = false;
        for (std::string_view w : kWide) {
            if (line.ends_with(w)) {
                line.remove_suffix(w.size());
                wide = true;
                break;
            }
        }
        if (!wide) return line;
    }
}

// A character of the pattern and whether a backslash stood before it. `is` holds only for
// unescaped characters, so "\*" stays a literal star; code that reads `ch` directly treats both
// forms alike.
struct Unit {
    char32_t ch;
    bool escaped;
    bool is(char32_t c) const { return !escaped && ch == c; }
};

// The reverse of next_char: a lone byte is written back as that byte, so the fixed texts can be
// compared with the raw bytes of a path.
void append_char(std::string& out, char32_t c) {
    if (c >= kLoneByte) {
        out += static_cast<char>(c - kLoneByte);
    } else {
        append_utf8(out, c);
    }
}

// The automaton's states: kept inline for the patterns of real files,
// which have far fewer than 128 positions.
class StateSet {
public:
    // Room for the indexes 0 to `n` inclusive. With 127 the count is 191 / 64 = 2 words, still
    // inline; with 128 it is 3 and the heap is used.
    explicit StateSet(std::size_t n) : count_((n + 64) / 64) {
        if (count_ > kInline) heap_.assign(count_, 0);
    }
    void clear() { std::fill(words(), words() + count_, 0); }
    void set(std::size_t i) { words()[i / 64] |= std::uint64_t{1} << (i % 64); }
    bool test(std::size_t i) const { return (words()[i / 64] >> (i % 64)) & 1; }
    bool none() const {
        return std::all_of(words(), words() + count_, [](std::uint64_t w) { return w == 0; });
    }
    // Both sets must have been built with the same size, as `count_` words are read from the other
    // one.
    void copy_from(const StateSet& other) { std::copy(other.words(), other.words() + count_, words()); }

private:
    static constexpr std::size_t kInline = 2;
    std::uint64_t* words() { return count_ > kInline ? heap_.data() : inline_; }
    const std::uint64_t* words() const { return count_ > kInline ? heap_.data() : inline_; }

    std::size_t count_;
    std::uint64_t inline_[kInline] = {};
    std::vector<std::uint64_t> heap_;
};

}  // namespace

// Patterns are kept in the order of their lines, which match relies on. A last line without a
// newline is read too.
IgnoreFile::IgnoreFile(std::string_view text) {
    text = skip_utf8_bom(text);
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Pattern pattern;
        if (parse_line(line, pattern)) patterns_.push_back(std::move(pattern));
    }
}

// Turns one line into a pattern, first into units, then tokens, then the cheapest kind that gives
// the same answer. On false, `out` may be partly filled and must be thrown away.
bool IgnoreFile::parse_line(std::string_view line, Pattern& out) {
    if (line.empty() || line[0] == '#') return false;
    // Trailing white space goes (any of Unicode's, as ripgrep trims it),
    // unless the line ends with an escaped space.
    if (!line.ends_with("\\ ")) line = trim_trailing_space(line);
    // Looks at the raw character, so "\!name" is not negated and matches a name that starts with
    // '!'.
    if (!line.empty() && line[0] == '!') {
        out.negated = true;
        line.remove_prefix(1);
    }

    std::vector<Unit> units;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\\') {
            if (++i == line.size()) return false;  // nothing left to escape
            units.push_back({next_char(line, i), true});
            continue;
        }
        units.push_back({next_char(line, i), false});
    }
    if (!units.empty() && units.back().is('/')) {
        out.directory_only = true;
        units.pop_back();
    }
    if (units.empty()) return false;
    // Runs after the trailing slash is gone, so "build/" is still compared with names at any
    // depth, while "/build" and "src/build" are compared with the whole path.
    const bool anchored = std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.ch == '/'; });
    out.on_name = !anchored;
    std::size_t i = 0;
    // A leading slash has done its work by anchoring the pattern. Paths given to match are
    // relative and do not start with one, so it must not become a token.
    if (units[0].ch == '/') i = 1;
    if (i == units.size()) return false;

    std::vector<Token>& tokens = out.tokens;
    const auto add = [&](Token::Kind kind, char32_t ch = 0) {
        Token& t = tokens.emplace_back();
        t.kind = kind;
        t.ch = ch;
    };
    const std::size_t n = units.size();
    while (i < n) {
        const Unit& u = units[i];
        if (u.is('*')) {
            std::size_t j = i;
            while (j < n && units[j].is('*'))
                ++j;
            const bool after_slash = i == 0 || units[i - 1].ch == '/';
            const bool before_slash = j < n && units[j].ch == '/';
            if (j - i == 2 && after_slash && (before_slash || j == n)) {
                if (before_slash) {
                    // The two tokens are added as a pair, and the slash after the stars is taken
                    // in with them. run_tokens counts on the pair when it jumps two positions
                    // ahead.
                    add(Token::AnyFolders);
                    add(Token::InFolders);
                    i = j + 1;
                } else {
                    add(i == 0 ? Token::Star : Token::Everything);
                    i = j;
                }
                continue;
            }
            add(Token::Star);
            i = j;
            continue;
        }
        if (u.is('?')) {
            add(Token::AnyChar);
            ++i;
            continue;
        }
        if (u.is('[')) {
            Token cls;
            cls.kind = Token::Class;
            std::size_t k = i + 1;
            if (k < n && (units[k].is('!') || units[k].is('^'))) {
                cls.negated = true;
                ++k;
            }
            // A ']' in the first place is a member of the class and does not close it: "[]a]"
            // holds ']' and 'a'.
            const std::size_t first = k;
            bool closed = false;
            while (k < n) {
                if (units[k].is(']') && k > first) {
                    closed = true;
                    break;
                }
                const char32_t lo = units[k].ch;
                // A range needs an unescaped '-' with a member after it. "[a-c]" stores the pair
                // a, c; in "[a-]" the ']' closes the class, so 'a' and '-' are stored as pairs of
                // themselves.
                if (k + 2 < n && units[k + 1].is('-') && !units[k + 2].is(']')) {
                    cls.ranges.push_back(lo);
                    cls.ranges.push_back(units[k + 2].ch);
                    k += 3;
                } else {
                    cls.ranges.push_back(lo);
                    cls.ranges.push_back(lo);
                    ++k;
                }
            }
            if (!closed) return false;
            tokens.push_back(std::move(cls));
            i = k + 1;
            continue;
        }
        add(Token::Char, u.ch);
        ++i;
    }

    // "**/name" is a name at any depth.
    const auto plain = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (tokens[k].kind != Token::Char || (tokens[k].ch == '/' && !out.on_name)) return false;
        return true;
    };
    if (!out.on_name && tokens.size() > 2 && tokens[0].kind == Token::AnyFolders && plain(2, tokens.size())) {
        tokens.erase(tokens.begin(), tokens.begin() + 2);
        out.on_name = true;
    }
    const auto text_of = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t k = from; k < to; ++k)
            append_char(text, tokens[k].ch);
        return text;
    };
    const std::size_t count = tokens.size();
    if (std::all_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == Token::Char; })) {
        out.kind = Pattern::Literal;
        out.text = text_of(0, count);
    } else if (out.on_name && count > 1 && tokens[0].kind == Token::Star && plain(1, count)) {
        out.kind = Pattern::Suffix;
        out.text = text_of(1, count);
    } else if (out.on_name && count > 1 && tokens.back().kind == Token::Star && plain(0, count - 1)) {
        out.kind = Pattern::Prefix;
        out.text = text_of(0, count - 1);
    }
    if (out.kind != Pattern::General) {
        tokens.clear();
        return true;
    }
    // The fixed characters a match must start and end with, compared
    // before the automaton runs: most paths fail there.
    std::size_t lead = 0;
    while (lead < count && tokens[lead].kind == Token::Char)
        ++lead;
    std::size_t tail = count;
    while (tail > lead && tokens[tail - 1].kind == Token::Char)
        --tail;
    out.text = text_of(0, lead);
    out.tail = text_of(tail, count);
    return true;
}

// Position `k` in a set means the first `k` tokens can match what has been read so far. The whole
// subject must be used up with position `n` reached, hence one position more than there are
// tokens.
bool IgnoreFile::run_tokens(const std::vector<Token>& tokens, std::string_view subject) {
    const std::size_t n = tokens.size();
    StateSet now(n + 1), next(n + 1);
    // Positions reachable without reading: past every token that may match
    // nothing.
    const auto close = [&](StateSet& set) {
        for (std::size_t k = 0; k < n; ++k) {
            if (!set.test(k)) continue;
            const auto kind = tokens[k].kind;
            if (kind == Token::Star || kind == Token::Everything) set.set(k + 1);
            if (kind == Token::AnyFolders) set.set(k + 2);
        }
    };
    now.set(0);
    close(now);
    for (std::size_t i = 0; i < subject.size();) {
        const char32_t c = next_char(subject, i);
        next.clear();
        for (std::size_t k = 0; k < n; ++k) {
            if (!now.test(k)) continue;
            const Token& t = tokens[k];
            switch (t.kind) {
                case Token::Char:
                    if (c == t.ch) next.set(k + 1);
                    break;
                case Token::AnyChar:
                    if (c != '/') next.set(k + 1);
                    break;
                case Token::Class: {
                    // Comes before the negation is applied, so "[!a]" does not match a slash
                    // either.
                    if (c == '/') break;
                    bool in = false;
                    for (std::size_t r = 0; !in && r + 1 < t.ranges.size(); r += 2)
                        in = c >= t.ranges[r] && c <= t.ranges[r + 1];
                    if (in != t.negated) next.set(k + 1);
                    break;
                }
                // The star stays where it is for each character it takes; close then adds the
                // position after it.
                case Token::Star:
                    if (c != '/') next.set(k);
                    break;
                case Token::AnyFolders:
                    next.set(k + 1);
                    if (c == '/') next.set(k + 2);
                    break;
                case Token::InFolders:
                    next.set(k);
                    if (c == '/') next.set(k + 1);
                    break;
                case Token::Everything:
                    next.set(k);
                    break;
            }
        }
        close(next);
        // With no position left, no further character can bring one back.
        if (next.none()) return false;
        now.copy_from(next);
    }
    return now.test(n);
}

bool IgnoreFile::matches(const Pattern& pattern, std::string_view path, std::string_view name) {
    const std::string_view subject = pattern.on_name ? name : path;
    switch (pattern.kind) {
        case Pattern::Literal:
            return subject == pattern.text;
        case Pattern::Suffix:
            return subject.ends_with(pattern.text);
        case Pattern::Prefix:
            return subject.starts_with(pattern.text);
        case Pattern::General:
            break;
    }
    if (!subject.starts_with(pattern.text) || !subject.ends_with(pattern.tail)) return false;
    return run_tokens(pattern.tokens, subject);
}

// Reads the patterns from last to first, so the first hit is the one that decides. With "*.log"
// followed by "!keep.log", "keep.log" gives Whitelist and "a.log" gives Ignore.
IgnoreMatch IgnoreFile::match(std::string_view path, bool is_directory) const {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        // A pattern for folders is passed over for a file, and an earlier line may then decide.
        if (it->directory_only && !is_directory) continue;
        if (matches(*it, path, name)) return it->negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
    }
    return IgnoreMatch::None;
}

}  // namespace tarvikapp
