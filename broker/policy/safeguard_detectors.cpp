#include "broker/policy/safeguard_detectors.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>

#include <boost/regex.hpp>

#include "broker/policy/safeguard_keywords.h"
#include "broker/policy/safeguard_text.h"
#include "core/ascii.h"

namespace tarvikapp {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// "\s" spelled out as the six ASCII white-space bytes, so that no locale
// can widen it; inside a bracket expression only the members are added.
std::string expand_space_class(std::string_view pattern) {
    std::string out;
    bool in_bracket = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 's') {
                out += in_bracket ? " \\t\\n\\v\\f\\r" : "[ \\t\\n\\v\\f\\r]";
            } else {
                out += c;
                out += pattern[i + 1];
            }
            ++i;
            continue;
        }
        if (c == '[') in_bracket = true;
        if (c == ']') in_bracket = false;
        out += c;
    }
    return out;
}

// A table: the token finder asks this of nearly every byte of a line.
constexpr std::array<bool, 256> kNameBytes = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    return t;
}();
bool is_name_byte(char c) {
    return kNameBytes[static_cast<unsigned char>(c)];
}
bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_token_byte(char c) {  // base64url
    return is_name_byte(c);
}
bool is_assignment_boundary(char c) {
    return is_space_byte(c) || c == ',' || c == '{' || c == ';';
}

// --- candidate finders ------------------------------------------------------

// Bearer tokens: three runs of base64url bytes joined by single dots, of at
// least 10, 10 and 16 bytes. A match can only begin where such a run
// begins (every later start inside the run sees the same second and third
// runs with a shorter first), so only run starts are candidates. They are
// found from the dots: a run is a candidate only when a dot ends it, and
// most lines hold few dots. Each byte is read a fixed number of times
// (backward to the run's start, forward over the runs after the dot).
std::size_t next_token_start(const LineView& view, std::size_t from) {
    const std::string_view line = view.text();
    auto run_end = [&](std::size_t i) {
        while (i < line.size() && is_token_byte(line[i]))
            ++i;
        return i;
    };
    for (std::size_t d = line.find('.', from); d != npos; d = line.find('.', d + 1)) {
        // The run before the dot, from `from` at the earliest.
        std::size_t i = d;
        while (i > from && is_token_byte(line[i - 1]))
            --i;
        if (d - i < 10) continue;
        const std::size_t k = run_end(d + 1);
        if (k - (d + 1) >= 10 && k < line.size() && line[k] == '.') {
            const std::size_t m = run_end(k + 1);
            if (m - (k + 1) >= 16) return i;
        }
    }
    return npos;
}

// Whether `text` stands at `i`: a byte loop, which for these short texts
// ends at the first byte that differs without a call.
bool bytes_at(std::string_view line, std::size_t i, std::string_view text) {
    if (i > line.size() || line.size() - i < text.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (line[i + k] != text[k]) return false;
    }
    return true;
}

// Private key boundaries: "-----BEGIN ", one of the few labels or none,
// then "PRIVATE KEY-----". Found from their ends: "PRIVATE KEY-----" is
// rarer than "-----BEGIN " (a line of "-----BEGIN " repeated asks nothing
// but one search), and with no overlap of its own each occurrence ends at
// most one boundary, further right than any boundary an earlier one ends.
std::size_t next_pem_start(const LineView& view, std::size_t from) {
    const std::string_view line = view.text();
    constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "PRIVATE KEY-----";
    static constexpr std::string_view kLabels[] = {"", "RSA ", "EC ", "DSA ", "OPENSSH "};
    for (std::size_t e = line.find(kEnd, from + kBegin.size()); e != npos; e = line.find(kEnd, e + kEnd.size())) {
        // The leftmost start, so the longest label first.
        std::size_t best = npos;
        for (std::string_view label : kLabels) {
            if (e < from + kBegin.size() + label.size()) continue;
            const std::size_t i = e - kBegin.size() - label.size();
            if (i < best && bytes_at(line, i, kBegin) && bytes_at(line, i + kBegin.size(), label)) best = i;
        }
        if (best != npos) return best;
    }
    return npos;
}

// The first white space byte or `a` or `b` at or after `from` (the line's
// size when none). Eight bytes at a time: a password can run on for the
// rest of a long line, and every "://" in it would read it byte by byte.
std::size_t space_or(std::string_view line, std::size_t from, char a, char b) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    std::size_t i = from;
    while (i < line.size()) {
        while (i + 8 <= line.size()) {
            std::uint64_t v;
            std::memcpy(&v, line.data() + i, 8);
            // Any byte below 0x21 (as white space is) or equal to a or b:
            // those eight are read one by one.
            const std::uint64_t low = (v - kOnes * 0x21) & ~v & kHigh;
            if (low | zero_byte(v ^ (kOnes * static_cast<unsigned char>(a))) |
                zero_byte(v ^ (kOnes * static_cast<unsigned char>(b))))
                break;
            i += 8;
        }
        for (const std::size_t stop = std::min(line.size(), i + 8); i < stop; ++i) {
            if (is_space_byte(line[i]) || line[i] == a || line[i] == b) return i;
        }
    }
    return line.size();
}

// Connection strings: scheme "://" user ":" password "@" host. For each
// "://" the rest is fixed by the text after it: the user runs to the first
// white space, '/' or ':' (which must be ':'), the password to the first
// white space or '@' (which must be '@', followed by a non-space byte).
// The two scanning cursors only move forward, so the finder is linear
// however many "://" the line holds.
std::size_t next_url_start(const LineView& view, std::size_t from) {
    const std::string_view line = view.text();
    static constexpr std::string_view kSchemes[] = {"mongodb+srv", "postgresql", "postgres", "mongodb",
                                                    "mysql",       "redis",      "amqps",    "amqp"};
    std::size_t user_end = 0, password_end = 0;
    for (std::size_t c = line.find("://", from); c != npos; c = line.find("://", c + 1)) {
        const std::size_t user = c + 3;
        if (user_end < user) user_end = user;
        user_end = space_or(line, user_end, '/', ':');
        if (user_end == user || user_end >= line.size() || line[user_end] != ':') continue;
        const std::size_t password = user_end + 1;
        if (password_end < password) password_end = password;
        password_end = space_or(line, password_end, '@', '@');
        if (password_end == password || password_end + 1 >= line.size() || line[password_end] != '@' ||
            is_space_byte(line[password_end + 1])) {
            // A password that ran into the line's end or into white space:
            // the password of every later "://" before that point runs into
            // it too (no user crosses white space), so none of them can match.
            if (password_end == line.size()) return npos;
            if (is_space_byte(line[password_end])) c = std::max(c, password_end - 3);
            continue;
        }
        // The leftmost scheme that ends at this "://".
        std::size_t best = npos;
        for (std::string_view s : kSchemes) {
            if (c < s.size() || c - s.size() < from) continue;
            const std::size_t start = c - s.size();
            if (ascii_lower(line.substr(start, s.size())) == s && start < best) best = start;
        }
        if (best != npos) return best;
    }
    return npos;
}

// Whether group 2 of the hard-coded forms, "\s*([^\n\r]+)$" after the
// operator at `op`, can match: some tail of the line after the operator
// must be non-empty and free of line breaks, with only white space between
// the operator and it. So every byte from the operator to the line's last
// break must be white space, and a byte must follow that break. This reads
// only the white space right after the operator (never past the next
// operator), which keeps the finders linear: testing each operator against
// the whole rest of the line would cost the square of the line's length on
// a line of many assignments with a carriage return near its end.
bool assigned_text_can_match(const LineView& view, std::size_t op) {
    const std::string_view line = view.text();
    std::size_t g = op + 1;
    while (g < line.size() && is_space_byte(line[g]))
        ++g;
    const std::size_t last = view.last_break();
    if (last != npos && last >= g) return false;  // a break after text
    const std::size_t tail = last == npos || last < op ? op + 1 : last + 1;
    return tail < line.size();
}

// Where a search for the operator of a hard-coded form can begin: every
// byte from the operator to the line's last break must be white space, so
// no operator before the last other byte ahead of that break can match.
// Skipping there keeps a line of many candidates with a late carriage
// return to one look at each byte.
std::size_t first_possible_operator(const LineView& view, std::size_t from) {
    const std::string_view line = view.text();
    std::size_t p = view.last_break();
    if (p == npos) return from;
    while (p > 0 && is_space_byte(line[p - 1]))
        --p;
    return p == 0 ? from : std::max(from, p - 1);
}

// Both hard-coded forms end in "name \s* op \s* (.+)$", and nothing between
// the start and the name may be ':' or '=' or a quote. So the operator of a
// match is the first ':' or '=' after its start, the name is the run of
// name bytes just before it (less white space), and the start is the
// byte just before the name (or the line start). Each operator therefore
// fixes one possible start, tested in O(length of its name).
std::size_t name_start_before(std::string_view line, std::size_t op, std::size_t& name_end) {
    std::size_t e = op;
    while (e > 0 && is_space_byte(line[e - 1]))
        --e;
    name_end = e;
    std::size_t s = e;
    while (s > 0 && is_name_byte(line[s - 1]))
        --s;
    return s;
}

std::size_t next_operator(std::string_view line, std::size_t from) {
    for (std::size_t i = from; i < line.size(); ++i) {
        if (line[i] == '=' || line[i] == ':') return i;
    }
    return npos;
}

std::size_t next_assignment_start(const LineView& view, std::size_t from) {
    const std::string_view line = view.text();
    for (std::size_t op = next_operator(line, first_possible_operator(view, from)); op != npos;
         op = next_operator(line, op + 1)) {
        std::size_t name_end = 0;
        std::size_t b = name_start_before(line, op, name_end);
        if (b == name_end || !is_name_start(line[b])) continue;
        if (b > 0 && line[b - 1] == '$') --b;
        if (b > 0 && !is_assignment_boundary(line[b - 1])) continue;
        const std::size_t start = b == 0 ? 0 : b - 1;
        if (start < from || !assigned_text_can_match(view, op)) continue;
        return start;
    }
    return npos;
}

std::size_t next_keyed_member_start(const LineView& view, std::size_t from) {
    const std::string_view line = view.text();
    for (std::size_t op = line.find(':', first_possible_operator(view, from)); op != npos;
         op = line.find(':', op + 1)) {
        std::size_t close = op;
        while (close > 0 && is_space_byte(line[close - 1]))
            --close;
        if (close == 0 || (line[close - 1] != '"' && line[close - 1] != '\'')) continue;
        --close;
        std::size_t name_end = 0;
        const std::size_t name = name_start_before(line, close, name_end);
        if (name_end != close || name == close || !is_name_start(line[name])) continue;
        if (name == 0 || (line[name - 1] != '"' && line[name - 1] != '\'')) continue;
        const std::size_t open = name - 1;
        if (open > 0 && !is_assignment_boundary(line[open - 1])) continue;
        const std::size_t start = open == 0 ? 0 : open - 1;
        if (start < from || !assigned_text_can_match(view, op)) continue;
        return start;
    }
    return npos;
}

}  // namespace

std::string_view hardcoded_name_at(std::string_view line, std::size_t start) {
    std::size_t i = start;
    if (i < line.size() && is_assignment_boundary(line[i])) ++i;
    if (i < line.size() && (line[i] == '$' || line[i] == '"' || line[i] == '\'')) ++i;
    std::size_t e = i;
    while (e < line.size() && is_name_byte(line[e]))
        ++e;
    return line.substr(i, e - i);
}

namespace {

PatternMatch::Span span_of(const boost::csub_match& m, const char* base) {
    PatternMatch::Span s;
    s.matched = m.matched;
    if (m.matched) {
        s.begin = static_cast<std::size_t>(m.first - base);
        s.end = static_cast<std::size_t>(m.second - base);
    }
    return s;
}

}  // namespace

namespace {

// The words among the line features, one keyword each.
struct WordRow {
    const char* text;
    bool any_case;
    LineWord word;
};

constexpr std::uint32_t kUrl = 0;  // "://": where the first one starts

// The credential-name endings are in either letter case, '-' standing
// for '_'.
constexpr WordRow kWords[] = {
    {"-----BEGIN ", false, {LineView::kPemBoundary}},
    {"sk-", false, {LineView::kProviderPrefix}},
    {"sk_", false, {LineView::kProviderPrefix}},
    {"xox", false, {LineView::kProviderPrefix, true}},  // xox?-
    {"ghp_", false, {LineView::kProviderPrefix}},
    {"gho_", false, {LineView::kProviderPrefix}},
    {"ghu_", false, {LineView::kProviderPrefix}},
    {"ghs_", false, {LineView::kProviderPrefix}},
    {"ghr_", false, {LineView::kProviderPrefix}},
    {"AIza", false, {LineView::kProviderPrefix}},
    {"AKIA", false, {LineView::kAwsKeyId}},
    {"ASIA", false, {LineView::kAwsKeyId}},
    {"secret_access_key", true, {LineView::kAwsSecretName}},
    {"session_token", true, {LineView::kAwsSessionName}},
    {"token", true, {LineView::kCredentialWord}},
    {"apikey", true, {LineView::kCredentialWord}},
    {"api_key", true, {LineView::kCredentialWord}},
    {"api-key", true, {LineView::kCredentialWord}},
    {"private_key", true, {LineView::kCredentialWord}},
    {"private-key", true, {LineView::kCredentialWord}},
    {"access_key", true, {LineView::kCredentialWord}},
    {"access-key", true, {LineView::kCredentialWord}},
    {"secret", true, {LineView::kCredentialWord}},
    {"passw", true, {LineView::kCredentialWord}},
    {"://", false, {kUrl}},
};

const KeywordSet& word_set() {
    // Built on first use; the language makes the initialisation
    // thread-safe.
    static const KeywordSet set(line_word_keywords());
    return set;
}

// What a byte adds to the features that are single bytes.
enum ByteClass : std::uint8_t {
    kQuoteByte = 1,
    kEqualsByte = 2,
    kColonByte = 4,
    kDotByte = 8,
    kAtByte = 16,
    kBreakByte = 32,
};
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : std::string_view("\"'`"))
        t[c] = kQuoteByte;
    t['='] = kEqualsByte;
    t[':'] = kColonByte;
    t['.'] = kDotByte;
    t['@'] = kAtByte;
    t['\r'] = t['\n'] = kBreakByte;
    return t;
}();

}  // namespace

std::span<const KeywordSet::Keyword> line_word_keywords() {
    static const std::vector<KeywordSet::Keyword> keywords = [] {
        std::vector<KeywordSet::Keyword> k;
        for (const WordRow& w : kWords)
            k.push_back({w.text, w.any_case});
        return k;
    }();
    return keywords;
}

std::span<const LineWord> line_word_rows() {
    static const std::vector<LineWord> rows = [] {
        std::vector<LineWord> r;
        for (const WordRow& w : kWords)
            r.push_back(w.word);
        return r;
    }();
    return rows;
}

void LineWords::add(std::size_t index, std::size_t position, std::string_view line) {
    add(line_word_rows()[index], position, line);
}

LineWords line_words(std::string_view line) {
    LineWords words;
    word_set().scan(line, [&](std::size_t k, std::size_t at) {
        words.add(k, at, line);
        return false;
    });
    return words;
}

namespace {

// The features that are single bytes: one pass notes which byte classes
// occur, two loads a byte and no branch; where a class occurs in what was
// read, what else it needs (a second dot, the last '@', the last line
// break) is looked for there.
struct ByteScan {
    std::string_view line;
    unsigned seen = 0;
    std::size_t dots = 0, last_at = npos, last_break = npos;

    void read(std::size_t from, std::size_t to) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
        // Eight bytes a load, taken apart by shifts (the compiler's own
        // vector form of the lookups is slower).
        // The dots are counted only in the words that hold one.
        unsigned s = 0, t = 0;
        std::size_t d = dots, i = from;
        for (; i + 8 <= to; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, bytes + i, 8);
            const unsigned a = kByteClasses[v & 0xff] | kByteClasses[(v >> 8) & 0xff] | kByteClasses[(v >> 16) & 0xff] |
                               kByteClasses[(v >> 24) & 0xff];
            const unsigned b = kByteClasses[(v >> 32) & 0xff] | kByteClasses[(v >> 40) & 0xff] |
                               kByteClasses[(v >> 48) & 0xff] | kByteClasses[v >> 56];
            if ((a | b) & kDotByte) {
                for (unsigned k = 0; k < 8; ++k)
                    d += bytes[i + k] == '.' ? 1 : 0;
            }
            s |= a;
            t |= b;
        }
        for (; i < to; ++i) {
            s |= kByteClasses[bytes[i]];
            d += bytes[i] == '.' ? 1 : 0;
        }
        s |= t;
        seen |= s;
        dots = d;
        const std::string_view part = line.substr(from, to - from);
        if (s & kAtByte) last_at = from + part.rfind('@');
        if (s & kBreakByte) last_break = from + part.find_last_of("\r\n");
    }
    std::uint32_t features(const LineWords& words) const {
        std::uint32_t f = words.features;
        if (seen & kQuoteByte) f |= LineView::kQuote;
        if (seen & (kEqualsByte | kColonByte)) f |= LineView::kAssignment;
        if (seen & kColonByte) f |= LineView::kColon;
        if (dots >= 2) f |= LineView::kTwoDots;
        if (words.first_url != npos && last_at != npos && last_at > words.first_url) f |= LineView::kUrlWithAt;
        return f;
    }
};

bool holds_a_set(std::uint32_t features, std::span<const std::uint32_t> sets) {
    return std::any_of(sets.begin(), sets.end(), [&](std::uint32_t set) { return (features & set) == set; });
}

}  // namespace

LineView::LineView(std::string_view line, const LineWords& words) : line_(line) {
    ByteScan bytes{line};
    bytes.read(0, line.size());
    features_ = bytes.features(words);
    last_break_ = bytes.last_break;
}

LineView::LineView(std::string_view line, std::span<const std::uint32_t> stop_sets) : line_(line) {
    // Most texts that need a review show it early by their bytes alone
    // (a quote, say): the bytes are read a few kilobytes at a time, and
    // the words only when the bytes did not answer, up to the first word
    // that does.
    ByteScan bytes{line};
    constexpr std::size_t kStride = 4096;
    for (std::size_t from = 0; from < line.size(); from += kStride) {
        bytes.read(from, std::min(line.size(), from + kStride));
        features_ = bytes.features({});
        if (holds_a_set(features_, stop_sets)) return;
    }
    LineWords words;
    word_set().scan(line, [&](std::size_t k, std::size_t at) {
        words.add(k, at, line);
        return holds_a_set(bytes.features(words), stop_sets);
    });
    features_ = bytes.features(words);
}

struct LineExpression::Compiled {
    boost::regex re;
};

LineExpression::LineExpression(std::string_view pattern, LetterCase letter_case)
    : compiled_(std::make_unique<Compiled>()) {
    // ECMAScript grammar; '^' and '$' only at the ends of the line.
    auto flags = boost::regex::ECMAScript | boost::regex::optimize | boost::regex::no_mod_m;
    if (letter_case == LetterCase::insensitive) flags |= boost::regex::icase;
    compiled_->re.assign(expand_space_class(pattern), flags);
}
LineExpression::~LineExpression() = default;
LineExpression::LineExpression(LineExpression&&) noexcept = default;
LineExpression& LineExpression::operator=(LineExpression&&) noexcept = default;

bool LineExpression::find_all(const LineView& view, CandidateFinder finder, std::vector<PatternMatch>& out) const {
    const std::string_view line = view.text();
    const char* const base = line.data();
    const char* const end = base + line.size();
    boost::cmatch m;
    std::size_t pos = 0;
    try {
        while (pos <= line.size()) {
            auto flags = boost::match_default;
            if (pos > 0) flags |= boost::match_prev_avail;
            if (finder) {
                const std::size_t start = finder(view, pos);
                if (start == npos) break;
                pos = start;
                flags = boost::match_continuous | (pos > 0 ? boost::match_prev_avail : boost::match_default);
                if (!boost::regex_search(base + pos, end, m, compiled_->re, flags)) {
                    ++pos;
                    continue;
                }
            } else if (!boost::regex_search(base + pos, end, m, compiled_->re, flags)) {
                break;
            }
            PatternMatch pm;
            pm.whole = span_of(m[0], base);
            pm.group1 = span_of(m[1], base);
            pm.group2 = span_of(m[2], base);
            out.push_back(pm);
            // An empty match must not stall the search.
            pos = pm.whole.end > pm.whole.begin ? pm.whole.end : pm.whole.end + 1;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool LineExpression::matches_whole(std::string_view text) const {
    try {
        return boost::regex_match(text.data(), text.data() + text.size(), compiled_->re);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

struct DetectorRow {
    const char* id;
    DetectorKind kind;
    DetectorRole role;
    const char* pattern;  // ECMAScript; nullptr for the literal role
    LetterCase letter_case;
    std::uint32_t features;  // LineView features every match contains
    CandidateFinder finder;  // nullptr: plain search
};

using K = DetectorKind;
using R = DetectorRole;
using L = LineView;
constexpr LetterCase kExact = LetterCase::sensitive;
constexpr LetterCase kAnyCase = LetterCase::insensitive;

// Every detector, in the order it runs on each line (findings come out in
// this order within a line).
constexpr DetectorRow kDetectorTable[] = {
    {"content.provider_credential", K::provider_credential, R::value,
     "(sk-(?:proj-)?[A-Za-z0-9_-]{20,}|gh[pousr]_[A-Za-z0-9]{20,}|xox[baprs]-[A-Za-z0-9-]{20,}"
     "|sk_live_[A-Za-z0-9]{20,}|AIza[0-9A-Za-z_-]{35})",
     kExact, L::kProviderPrefix, nullptr},
    {"content.private_key_pem", K::private_key, R::value, "(-----BEGIN (?:RSA |EC |DSA |OPENSSH )?PRIVATE KEY-----)",
     kExact, L::kPemBoundary, next_pem_start},
    {"content.cloud_access_key", K::cloud_credential, R::value, "((?:AKIA|ASIA)[A-Z0-9]{16})", kExact, L::kAwsKeyId,
     nullptr},
    {"content.aws_secret_access_key", K::cloud_credential, R::value,
     R"((?:aws_secret_access_key|secret_access_key)\s*[=:]\s*["']?([A-Za-z0-9/+=]{40})["']?)", kAnyCase,
     L::kAwsSecretName | L::kAssignment, nullptr},
    {"content.aws_session_token", K::cloud_credential, R::value,
     R"((?:aws_session_token|session_token)\s*[=:]\s*["']?([A-Za-z0-9/+=]{80,4096})["']?)", kAnyCase,
     L::kAwsSessionName | L::kAssignment, nullptr},
    {"content.connection_string", K::connection_string, R::value,
     R"(((?:postgres(?:ql)?|mysql|mongodb(?:\+srv)?|redis|amqps?)://[^\s/:]+:[^\s@]+@[^\s]+))", kAnyCase, L::kUrlWithAt,
     next_url_start},
    {"content.jwt", K::bearer_token, R::value, R"(([A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{16,}))",
     kExact, L::kTwoDots, next_token_start},
    // Quoted literals of 32 to 512 bytes that look random.
    {"content.high_entropy", K::high_entropy, R::literal, nullptr, kExact, L::kQuote, nullptr},
    // A name assigned with '=' or ':' ... The value, the rest of the line,
    // is matched without folding case ("(?-i:"): a set that takes every
    // byte but two is the same in either case, and folding each byte of
    // a long line costs more than all the rest.
    {"content.hardcoded_credential", K::hardcoded_credential, R::hardcoded,
     R"((?:^|[\s,{;])(?:const\s+|let\s+|var\s+|public\s+|private\s+|internal\s+|protected\s+|static\s+|readonly\s+)*)"
     R"((?:[A-Za-z_][A-Za-z0-9_<>,.?]*\s+)?\$?([A-Za-z_][A-Za-z0-9_-]*)\s*[:=]\s*((?-i:[^\n\r]+))$)",
     kAnyCase, L::kAssignment, next_assignment_start},
    // ... or a quoted member name.
    {"content.hardcoded_credential", K::hardcoded_credential, R::hardcoded,
     R"((?:^|[\s,{;])["']([A-Za-z_][A-Za-z0-9_-]*)["']\s*:\s*((?-i:[^\n\r]+))$)", kAnyCase, L::kColon | L::kQuote,
     next_keyed_member_start},
};

}  // namespace

const std::vector<ContentDetector>& content_detectors() {
    // Compiled on first use; the language makes the initialisation
    // thread-safe.
    static const std::vector<ContentDetector> detectors = [] {
        static std::deque<LineExpression> compiled;  // owns them; addresses never move
        std::vector<ContentDetector> out;
        for (const DetectorRow& row : kDetectorTable) {
            const LineExpression* e = nullptr;
            if (row.pattern) e = &compiled.emplace_back(row.pattern, row.letter_case);
            out.push_back({row.id, row.kind, row.role, e, row.features, row.finder});
        }
        return out;
    }();
    return detectors;
}

bool matches_uuid(std::string_view s) {
    static const LineExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$",
                                     LetterCase::insensitive);
    return uuid.matches_whole(s);
}

}  // namespace tarvikapp
