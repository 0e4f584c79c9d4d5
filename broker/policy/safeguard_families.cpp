#include "broker/policy/safeguard_families.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "broker/policy/safeguard_keywords.h"
#include "core/ascii.h"

namespace tarvikapp {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// --- byte classes -------------------------------------------------------------

// The alphabets tokens are written in, and the runs the shapes read.
enum Cls : unsigned {
    kAlnum,       // a  A-Z a-z 0-9
    kUpperDigit,  // u  A-Z 0-9
    kLowerDigit,  // l  a-z 0-9
    kLowerHex,    // h  0-9 a-f
    kAnyHex,      // H  0-9 a-f A-F
    kWord,        // w  A-Z a-z 0-9 _ -
    kBase64,      // b  A-Z a-z 0-9 + /
    kDigit,       // d  0-9
    kUrlSafePad,  // e  A-Z a-z 0-9 _ - =
    kLetter,      // z  A-Z a-z
    kBech32,      // g  the upper-case bech32 alphabet
    kDotted,      // p  A-Z a-z 0-9 _ - .
    kBase64Pad,   // f  A-Z a-z 0-9 + / =
    kSecretText,  // t  A-Z a-z 0-9 _ ~ . -
    kUpperDash,   //    A-Z 0-9 -
    kUserInfo,    //    what a URL's user can hold: no white space, / : @ ? # quotes < > \ `
    kPassInfo,    //    the same with ':' allowed
    kUrlRest,     //    the rest of a URL: no white space, quotes, < >
    kCredential,  //    a header credential: A-Z a-z 0-9 . _ ~ + / = -
    kArgUser,     //    a user argument: no white space, : quotes $
    kArgPass,     //    a password argument: no white space or quotes
    kNameByte,    //    an identifier: A-Z a-z 0-9 _ - .
    kValue,       //    an assigned value: A-Z a-z 0-9 _ - + / = . ~
    kSasValue,    //    a URL-encoded signature: A-Z a-z 0-9 % + / =
    kClassCount,
};

constexpr bool between(char c, char lo, char hi) {
    return c >= lo && c <= hi;
}
constexpr bool alnum(char c) {
    return between(c, 'A', 'Z') || between(c, 'a', 'z') || between(c, '0', '9');
}
constexpr bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool quote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

constexpr bool in_class(unsigned cls, char c) {
    const std::string_view bech32 = "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L";
    switch (cls) {
        case kAlnum:
            return alnum(c);
        case kUpperDigit:
            return between(c, 'A', 'Z') || between(c, '0', '9');
        case kLowerDigit:
            return between(c, 'a', 'z') || between(c, '0', '9');
        case kLowerHex:
            return between(c, '0', '9') || between(c, 'a', 'f');
        case kAnyHex:
            return between(c, '0', '9') || between(c, 'a', 'f') || between(c, 'A', 'F');
        case kWord:
            return alnum(c) || c == '_' || c == '-';
        case kBase64:
            return alnum(c) || c == '+' || c == '/';
        case kDigit:
            return between(c, '0', '9');
        case kUrlSafePad:
            return alnum(c) || c == '_' || c == '-' || c == '=';
        case kLetter:
            return between(c, 'A', 'Z') || between(c, 'a', 'z');
        case kBech32:
            return bech32.find(c) != npos;
        case kDotted:
            return alnum(c) || c == '_' || c == '-' || c == '.';
        case kBase64Pad:
            return alnum(c) || c == '+' || c == '/' || c == '=';
        case kSecretText:
            return alnum(c) || c == '_' || c == '~' || c == '.' || c == '-';
        case kUpperDash:
            return between(c, 'A', 'Z') || between(c, '0', '9') || c == '-';
        case kUserInfo:
            return !space(c) && !quote(c) && std::string_view("/:@?#<>\\").find(c) == npos;
        case kPassInfo:
            return !space(c) && !quote(c) && std::string_view("/@?#<>\\").find(c) == npos;
        case kUrlRest:
            return !space(c) && !quote(c) && c != '<' && c != '>';
        case kCredential:
            return alnum(c) || std::string_view("._~+/=-").find(c) != npos;
        case kArgUser:
            return !space(c) && !quote(c) && c != ':' && c != '$';
        case kArgPass:
            return !space(c) && !quote(c);
        case kNameByte:
            return alnum(c) || c == '_' || c == '-' || c == '.';
        case kValue:
            return alnum(c) || std::string_view("_-+/=.~").find(c) != npos;
        case kSasValue:
            return alnum(c) || c == '%' || c == '+' || c == '/' || c == '=';
        default:
            return false;
    }
}

// One bit per class, per byte.
constexpr std::array<std::uint32_t, 256> kClasses = [] {
    std::array<std::uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned c = 0; c < kClassCount; ++c) {
            if (in_class(c, static_cast<char>(b))) t[b] |= 1u << c;
        }
    }
    return t;
}();

bool is(unsigned cls, char c) {
    return (kClasses[static_cast<unsigned char>(c)] >> cls) & 1u;
}

// A line as the scanners read it. Where a run of one class ends is
// remembered: a scan that starts inside a run already read gets its end
// without reading it again, so a line of one keyword repeated costs a
// fixed number of reads per byte.
class Line {
public:
    explicit Line(std::string_view text) : text_(text) {}
    std::string_view text() const { return text_; }
    std::size_t size() const { return text_.size(); }
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    // The end of the run of `cls` bytes that starts at `from`.
    std::size_t run_end(unsigned cls, std::size_t from) {
        if (((known_ >> cls) & 1u) && from >= run_begin_[cls] && from <= run_end_[cls]) return run_end_[cls];
        known_ |= 1u << cls;
        std::size_t e = from;
        // Most runs are short; one that is not is read eight bytes at a
        // time while all are of the class (a token's body runs on for long
        // in a line of one keyword repeated).
        const std::size_t first = std::min(text_.size(), from + 8);
        while (e < first && is(cls, text_[e]))
            ++e;
        if (e == from + 8) {
            const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
            while (e + 8 <= text_.size()) {
                const std::uint32_t all = kClasses[p[e]] & kClasses[p[e + 1]] & kClasses[p[e + 2]] &
                                          kClasses[p[e + 3]] & kClasses[p[e + 4]] & kClasses[p[e + 5]] &
                                          kClasses[p[e + 6]] & kClasses[p[e + 7]];
                if (!((all >> cls) & 1u)) break;
                e += 8;
            }
            while (e < text_.size() && is(cls, text_[e]))
                ++e;
        }
        run_begin_[cls] = from;
        run_end_[cls] = e;
        return e;
    }
    // Whether the line holds `s` anywhere (read once per line and text).
    bool holds(std::string_view s) {
        for (const auto& [text, found] : holds_) {
            if (text == s) return found;
        }
        const bool found = text_.find(s) != npos;
        holds_.emplace_back(s, found);
        return found;
    }
    // The identifier run handled last, so that every keyword inside one
    // identifier is handled once.
    std::size_t last_name_end = npos;
    // The last identifier that named no provider: whether one does
    // depends on its bytes alone, so the same identifier met again (a
    // line of one assignment repeated) is passed over by a comparison.
    std::string_view unnamed;

private:
    std::string_view text_;
    std::uint32_t known_ = 0;  // classes with a run remembered
    std::array<std::size_t, kClassCount> run_begin_, run_end_;
    std::vector<std::pair<std::string_view, bool>> holds_;
};

double entropy(std::string_view s) {
    if (s.empty()) return 0;
    std::array<unsigned, 256> counts{};
    for (char c : s)
        ++counts[static_cast<unsigned char>(c)];
    double h = 0;
    const double n = static_cast<double>(s.size());
    for (unsigned c : counts) {
        if (c == 0) continue;
        const double p = c / n;
        h -= p * std::log2(p);
    }
    return h;
}

// Random text of a token's alphabet: long runs carry at least 3 bits a
// byte (a run of one byte repeated, a counting sequence of few letters,
// or a word does not).
bool random_enough(std::string_view s) {
    if (s.size() >= 16) return entropy(s) >= 3.0;
    if (s.size() >= 8) return entropy(s) >= 2.5;
    return true;
}

// --- token shapes ---------------------------------------------------------------

// A shape is a list of elements: a run of one class of at least `min` and
// at most `max` bytes (read greedily), or a literal text. Written as text,
// elements are separated by spaces: "a36" (36 of class a), "w20,255",
// "'_" (the literal "_").
struct Element {
    bool literal = false;
    std::string text;
    unsigned cls = 0;
    std::size_t min = 0, max = 0;
};
using Shape = std::vector<Element>;

unsigned class_of_letter(char c) {
    switch (c) {
        case 'a':
            return kAlnum;
        case 'u':
            return kUpperDigit;
        case 'l':
            return kLowerDigit;
        case 'h':
            return kLowerHex;
        case 'H':
            return kAnyHex;
        case 'w':
            return kWord;
        case 'b':
            return kBase64;
        case 'd':
            return kDigit;
        case 'e':
            return kUrlSafePad;
        case 'z':
            return kLetter;
        case 'g':
            return kBech32;
        case 'p':
            return kDotted;
        case 'f':
            return kBase64Pad;
        case 't':
            return kSecretText;
        default:
            return kClassCount;
    }
}

Shape parse_shape(std::string_view text) {
    Shape shape;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t e = text.find(' ', i);
        if (e == npos) e = text.size();
        const std::string_view item = text.substr(i, e - i);
        i = e + 1;
        if (item.empty()) continue;
        Element el;
        if (item[0] == '\'') {
            el.literal = true;
            el.text = std::string(item.substr(1));
        } else {
            el.cls = class_of_letter(item[0]);
            const std::string_view n = item.substr(1);
            const std::size_t comma = n.find(',');
            el.min = std::stoul(std::string(n.substr(0, comma)));
            el.max = comma == npos ? el.min : std::stoul(std::string(n.substr(comma + 1)));
        }
        shape.push_back(std::move(el));
    }
    return shape;
}

struct Span {
    std::size_t begin = 0, end = 0;
};

// The class runs a shape read: the token's random part.
// Its runs are left unset until added: a token row is tried at every
// keyword met, and most tries end before the first run.
struct RandomPart {
    struct Run {
        std::size_t begin, end;
    };
    std::array<Run, 16> runs;
    std::size_t count = 0;
    void add(std::size_t begin, std::size_t end) {
        if (count < runs.size()) runs[count++] = {begin, end};
    }
};

// Reads `shape` forward from `pos`; the end, or npos.
std::size_t read_forward(Line& line, std::size_t pos, const Shape& shape, RandomPart& random) {
    for (const Element& el : shape) {
        if (el.literal) {
            if (line.text().compare(pos, el.text.size(), el.text) != 0) return npos;
            pos += el.text.size();
            continue;
        }
        const std::size_t run = std::min(line.run_end(el.cls, pos) - pos, el.max);
        if (run < el.min) return npos;
        random.add(pos, pos + run);
        pos += run;
    }
    return pos;
}

// Reads `shape` backward from `pos` (the shape's last element first); the
// start, or npos. Lead shapes are short, so the runs are read directly.
std::size_t read_backward(Line& line, std::size_t pos, const Shape& shape, RandomPart& random) {
    for (auto it = shape.rbegin(); it != shape.rend(); ++it) {
        const Element& el = *it;
        if (el.literal) {
            if (pos < el.text.size() || line.text().compare(pos - el.text.size(), el.text.size(), el.text) != 0)
                return npos;
            pos -= el.text.size();
            continue;
        }
        std::size_t run = 0;
        while (run < el.max && pos > run && is(el.cls, line.text()[pos - run - 1]))
            ++run;
        if (run < el.min) return npos;
        random.add(pos - run, pos);
        pos -= run;
    }
    return pos;
}

bool random_enough(std::string_view text, const RandomPart& random) {
    std::array<unsigned, 256> counts{};
    std::size_t n = 0;
    for (std::size_t r = 0; r < random.count; ++r) {
        for (std::size_t i = random.runs[r].begin; i < random.runs[r].end; ++i)
            ++counts[static_cast<unsigned char>(text[i])];
        n += random.runs[r].end - random.runs[r].begin;
    }
    if (n < 8) return true;
    double h = 0;
    for (unsigned c : counts) {
        if (c == 0) continue;
        const double p = c / static_cast<double>(n);
        h -= p * std::log2(p);
    }
    return h >= (n >= 16 ? 3.0 : 2.5);
}

// --- checksums ------------------------------------------------------------------

std::uint32_t crc32(std::string_view s) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : s)
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string base62_6(std::uint32_t v, std::string_view alphabet) {
    std::string out(6, alphabet[0]);
    for (int i = 5; i >= 0 && v > 0; --i) {
        out[static_cast<std::size_t>(i)] = alphabet[v % 62];
        v /= 62;
    }
    return out;
}

// Tokens whose last six characters are the CRC-32 of the random part
// before them in base 62, padded with zeros. Taken over the random part
// alone or over the whole token before the checksum, and with either
// order of the letter cases in the alphabet: a random text of the right
// shape passes by chance less than once in a billion.
bool crc_base62_checksum(std::string_view token, std::size_t prefix) {
    if (token.size() < prefix + 7) return false;
    const std::string_view check = token.substr(token.size() - 6);
    const std::string_view body = token.substr(prefix, token.size() - 6 - prefix);
    const std::string_view whole = token.substr(0, token.size() - 6);
    for (std::string_view alphabet : {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                                      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
        if (base62_6(crc32(body), alphabet) == check || base62_6(crc32(whole), alphabet) == check) return true;
    }
    return false;
}

// --- rows -----------------------------------------------------------------------

struct Row;
using Scanner = bool (*)(Line& line, std::size_t at, const Row& row, Span& value);
using Check = bool (*)(std::string_view value, std::size_t keyword_size);

struct Row {
    const char* id;
    DetectorKind kind;
    const char* keyword;
    bool any_case;
    Scanner scan;
    const char* lead = "";  // token rows: the shape just before the keyword
    const char* body = "";  // token rows: the shape after it
    Check check = nullptr;
    bool value_is_body = false;  // the keyword names the value, it is not part of it
    // Bytes of which a text must hold one besides the keyword before the
    // row can match in it (an operator, the '@' of a URL's user): the
    // quick exit passes texts of such words alone.
    const char* needs = "";
    std::size_t keyword_size = 0;
    // Compiled on first use.
    Shape lead_shape = {}, body_shape = {};
};

// A token: the keyword as its prefix (or inside it, after the lead), the
// body after it, a token byte on neither side.
bool scan_token(Line& line, std::size_t at, const Row& row, Span& value) {
    RandomPart random;
    const std::size_t keyword_end = at + row.keyword_size;
    const std::size_t start = row.lead_shape.empty() ? at : read_backward(line, at, row.lead_shape, random);
    if (start == npos) return false;
    // Inside base64 (an image, a source map) a token's alphabet runs on
    // or meets '+' and '=': a token neither starts after '+' nor ends
    // before '+' or '='.
    if (start > 0) {
        const char before = line.at(start - 1);
        if (alnum(before) || before == '+') return false;
        if (!row.lead_shape.empty() && !row.lead_shape.front().literal && is(row.lead_shape.front().cls, before))
            return false;
    }
    const std::size_t end = read_forward(line, keyword_end, row.body_shape, random);
    if (end == npos) return false;
    if (end < line.size()) {
        const char after = line.at(end);
        if (alnum(after) || after == '+' || (after == '=' && !row.value_is_body)) return false;
        if (!row.body_shape.empty() && !row.body_shape.back().literal && is(row.body_shape.back().cls, after))
            return false;
    }
    if (!random_enough(line.text(), random)) return false;
    const std::string_view token = line.text().substr(start, end - start);
    if (row.check && !row.check(token, keyword_end - start)) return false;
    value = row.value_is_body ? Span{keyword_end, end} : Span{start, end};
    return value.end > value.begin;
}

bool npm_checksum(std::string_view token, std::size_t prefix) {
    return crc_base62_checksum(token, prefix);
}

// The digits after the keyword name a data centre, numbered from 1.
bool data_centre(std::string_view token, std::size_t keyword_end) {
    return keyword_end < token.size() && token[keyword_end] != '0';
}

// The opening boundary line of a private key block, any label: "-----BEGIN
// " then capital words ending in PRIVATE KEY (or PRIVATE KEY BLOCK) and
// "-----".
bool scan_private_key(Line& line, std::size_t at, const Row& row, Span& value) {
    const std::string_view t = line.text();
    std::size_t i = at + row.keyword_size;
    const std::size_t label = i;
    // Five dashes end the label (compared in place: a line of "-----BEGIN "
    // repeated asks this at every keyword).
    auto dashes = [&](std::size_t from) { return t.size() - from >= 5 && t.substr(from, 5) == "-----"; };
    while (i < t.size() && i - label <= 64 && (is(kUpperDigit, t[i]) || t[i] == ' ' || t[i] == '-')) {
        if (dashes(i)) break;
        ++i;
    }
    if (!dashes(i)) return false;
    const std::string_view name = t.substr(label, i - label);
    if (!(name.ends_with("PRIVATE KEY") || name.ends_with("PRIVATE KEY BLOCK"))) return false;
    if (name.find("  ") != npos || name.front() == ' ') return false;
    value = {at, i + 5};
    return true;
}

// scheme://user:password@host..., any scheme: the whole URL is the value.
bool scan_url_password(Line& line, std::size_t at, const Row&, Span& value) {
    const std::string_view t = line.text();
    // The user and password first: most "://" have none.
    const std::size_t user = at + 3;
    const std::size_t user_end = line.run_end(kUserInfo, user);
    if (line.at(user_end) != ':') return false;
    const std::size_t pass = user_end + 1;
    const std::size_t pass_end = line.run_end(kPassInfo, pass);
    if (pass_end == pass || line.at(pass_end) != '@') return false;
    if (!alnum(line.at(pass_end + 1))) return false;
    const std::string_view password = t.substr(pass, pass_end - pass);
    if (password.front() == '$' || password.front() == '%' || password.front() == '{') return false;
    // The scheme: letters, digits, + . - before "://", starting with a letter.
    std::size_t s = at;
    while (s > 0 && at - s < 32 && (alnum(t[s - 1]) || t[s - 1] == '+' || t[s - 1] == '.' || t[s - 1] == '-'))
        --s;
    while (s < at && !is(kLetter, t[s]))
        ++s;
    if (at - s < 2) return false;
    value = {s, line.run_end(kUrlRest, pass_end + 1)};
    return true;
}

bool basic_credentials(std::string_view b64) {
    // Base64 of "user:password": decodes to printable text with a ':'.
    auto digit = [](char c) -> int {
        if (between(c, 'A', 'Z')) return c - 'A';
        if (between(c, 'a', 'z')) return c - 'a' + 26;
        if (between(c, '0', '9')) return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    while (!b64.empty() && b64.back() == '=')
        b64.remove_suffix(1);
    std::uint32_t acc = 0;
    int bits = 0;
    bool colon = false;
    std::size_t bytes = 0;
    for (char c : b64) {
        const int d = digit(c);
        if (d < 0) return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            const auto byte = static_cast<unsigned char>((acc >> bits) & 0xFFu);
            if (byte < 0x20 || byte == 0x7F) return false;
            if (byte == ':') colon = bytes > 0;
            ++bytes;
        }
    }
    return colon && bytes >= 3;
}

bool credential_ok(std::string_view scheme, std::string_view cred) {
    if (ascii_iequal(scheme, "basic")) return basic_credentials(cred);
    if (cred.size() < 12) return false;
    bool letter = false, digit = false;
    for (char c : cred) {
        letter |= is(kLetter, c);
        digit |= is(kDigit, c);
    }
    return letter && digit && random_enough(cred);
}

// The credential after a header scheme word at `i` (white space before it
// already skipped): the scheme, white space, the credential.
bool read_scheme_credential(Line& line, std::size_t i, bool any_scheme, Span& value) {
    const std::string_view t = line.text();
    const std::size_t scheme_end = line.run_end(kLetter, i);
    const std::string_view scheme = t.substr(i, scheme_end - i);
    static constexpr std::string_view kSchemes[] = {"bearer", "basic", "token", "bot", "apikey"};
    bool known = false;
    for (std::string_view s : kSchemes)
        known = known || ascii_iequal(scheme, s);
    if (!known && !any_scheme) return false;
    std::size_t c = scheme_end;
    while (c < t.size() && c - scheme_end < 8 && (t[c] == ' ' || t[c] == '\t'))
        ++c;
    if (c == scheme_end) return false;
    const std::size_t end = line.run_end(kCredential, c);
    if (end < t.size() && !(space(t[end]) || quote(t[end]) || t[end] == ',' || t[end] == ';' || t[end] == ')' ||
                            t[end] == '}' || t[end] == ']'))
        return false;
    if (!credential_ok(scheme, t.substr(c, end - c))) return false;
    value = {c, end};
    return true;
}

// Authorization: <scheme> <credential>, as a header, an option or a member.
bool scan_authorization(Line& line, std::size_t at, const Row& row, Span& value) {
    const std::string_view t = line.text();
    if (at > 0 && alnum(t[at - 1])) return false;
    std::size_t i = at + row.keyword_size;
    auto skip = [&](auto&& pred, std::size_t most) {
        const std::size_t from = i;
        while (i < t.size() && i - from < most && pred(t[i]))
            ++i;
    };
    skip([](char c) { return quote(c); }, 1);
    skip([](char c) { return c == ' ' || c == '\t'; }, 8);
    if (i >= t.size() || (t[i] != ':' && t[i] != '=')) return false;
    ++i;
    skip([](char c) { return c == ' ' || c == '\t' || quote(c); }, 8);
    return read_scheme_credential(line, i, false, value);
}

// -u user:password and --user user:password (or --user=...).
bool scan_user_argument(Line& line, std::size_t at, const Row& row, Span& value) {
    const std::string_view t = line.text();
    if (at > 0 && !space(t[at - 1]) && !quote(t[at - 1])) return false;
    std::size_t i = at + row.keyword_size;
    if (row.keyword[1] == '-') {  // --user
        if (line.at(i) == '=') {
            ++i;
        } else if (!space(line.at(i))) {
            return false;
        }
    }
    const std::size_t from = i;
    while (i < t.size() && i - from < 8 && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    if (i < t.size() && quote(t[i])) ++i;
    const std::size_t user_end = line.run_end(kArgUser, i);
    if (user_end == i || line.at(user_end) != ':') return false;
    const std::size_t pass = user_end + 1;
    const std::size_t pass_end = line.run_end(kArgPass, pass);
    if (pass_end == pass) return false;
    const std::string_view user = t.substr(i, user_end - i), password = t.substr(pass, pass_end - pass);
    if (std::string_view("$%<{(-").find(password.front()) != npos) return false;
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return is(kDigit, c); });
    };
    // A user and a group (docker run -u 1000:1000, -u node:node).
    if (user == password || (digits(user) && digits(password))) return false;
    value = {pass, pass_end};
    return true;
}

// A value assigned to a name that holds a provider's name and ends in a
// credential word: bittrex_key = ..., "sentryAuthToken": "...".
const std::unordered_set<std::string_view>& provider_names() {
    static const std::unordered_set<std::string_view> names = {
        "adafruit",   "adobe",       "airtable",    "algolia",    "alibaba",     "aliyun",       "amplitude",
        "anthropic",  "artifactory", "asana",       "atlassian",  "auth0",       "aws",          "azure",
        "beamer",     "bitbucket",   "bitly",       "bitfinex",   "bittrex",     "binance",      "braintree",
        "brevo",      "buildkite",   "circleci",    "clickup",    "clojars",     "cloudflare",   "cloudinary",
        "codacy",     "codecov",     "cohere",      "coinbase",   "confluent",   "contentful",   "coveralls",
        "databricks", "datadog",     "dd",          "deepl",      "deepseek",    "digitalocean", "discord",
        "docker",     "dockerhub",   "doppler",     "dropbox",    "duffel",      "dynatrace",    "easypost",
        "elastic",    "elevenlabs",  "etsy",        "facebook",   "fastly",      "figma",        "finnhub",
        "firebase",   "flickr",      "flutterwave", "fly",        "freshbooks",  "gcp",          "gemini",
        "github",     "gitlab",      "gitter",      "gocardless", "google",      "grafana",      "groq",
        "harness",    "heroku",      "honeycomb",   "hubspot",    "huggingface", "ibm",          "infracost",
        "intercom",   "jfrog",       "jira",        "kraken",     "kucoin",      "launchdarkly", "linear",
        "linkedin",   "mailchimp",   "mailgun",     "mailjet",    "mapbox",      "mattermost",   "messagebird",
        "mistral",    "mongodb",     "netlify",     "newrelic",   "notion",      "npm",          "nuget",
        "okta",       "onepassword", "openai",      "openrouter", "pagerduty",   "paypal",       "perplexity",
        "pinecone",   "plaid",       "planetscale", "postman",    "postmark",    "prefect",      "pulumi",
        "pypi",       "rapidapi",    "razorpay",    "readme",     "replicate",   "rubygems",     "salesforce",
        "scalingo",   "segment",     "sendbird",    "sendgrid",   "sendinblue",  "sentry",       "shippo",
        "shopify",    "sidekiq",     "slack",       "snyk",       "sonar",       "sonarqube",    "sourcegraph",
        "square",     "squarespace", "stripe",      "sumologic",  "supabase",    "tailscale",    "telegram",
        "terraform",  "travis",      "trello",      "twilio",     "twitch",      "twitter",      "typeform",
        "vault",      "vercel",      "yandex",      "zendesk",    "zapier",      "zoom",         "1password",
        "op",         "ngrok",       "openweather", "mapquest",   "nytimes",     "lob",          "wakatime",
        "yousign",    "zenrows",     "wandb",       "fireworks",
    };
    return names;
}

bool ends_with_lower(std::string_view s, std::string_view lower) {
    if (s.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (ascii_lower(s[s.size() - lower.size() + i]) != lower[i]) return false;
    }
    return true;
}

// The credential word a name ends in, or an empty view.
std::string_view credential_ending(std::string_view name) {
    static constexpr std::string_view kEndings[] = {"password", "passwd", "secret", "token",
                                                    "pass",     "pwd",    "auth",   "key"};
    if (name.empty()) return {};
    // Told apart by their last letter first: a line of one keyword
    // repeated asks this at each of them.
    const char last = ascii_lower(name.back());
    for (std::string_view e : kEndings) {
        if (e.back() == last && ends_with_lower(name, e)) return e;
    }
    return {};
}

// Whether the identifier, less its credential word, holds a provider's
// name: one of its words, or two neighbouring words written together
// (digital_ocean, HuggingFace), or the whole of it (BITTREXAPIKEY).
bool names_a_provider(std::string_view name, std::size_t ending) {
    std::string_view head = name.substr(0, name.size() - ending);
    while (!head.empty() && (head.back() == '_' || head.back() == '-' || head.back() == '.'))
        head.remove_suffix(1);
    if (head.size() < 2 || head.size() > 96) return false;
    const auto& names = provider_names();
    // The head in small letters, and where its words begin and end.
    char lower[96];
    std::array<Span, 48> words;
    std::size_t count = 0, begin = 0;
    for (std::size_t i = 0; i <= head.size(); ++i) {
        const bool end = i == head.size();
        const char c = end ? '_' : head[i];
        const bool separator = c == '_' || c == '-' || c == '.';
        // A capital after a small letter starts a word (camelCase).
        const bool camel = !separator && between(c, 'A', 'Z') && i > 0 && between(head[i - 1], 'a', 'z');
        if ((separator || camel) && i > begin && count < words.size()) words[count++] = {begin, i};
        if (separator) begin = i + 1;
        if (camel) begin = i;
        if (!end) lower[i] = ascii_lower(c);
    }
    auto word = [&](std::size_t k) { return std::string_view(lower + words[k].begin, words[k].end - words[k].begin); };
    char joined[96];
    for (std::size_t k = 0; k < count; ++k) {
        if (names.contains(word(k))) return true;
        if (k + 1 < count) {
            const std::string_view a = word(k), b = word(k + 1);
            std::memcpy(joined, a.data(), a.size());
            std::memcpy(joined + a.size(), b.data(), b.size());
            if (names.contains(std::string_view(joined, a.size() + b.size()))) return true;
        }
    }
    if (count == 1) {
        std::string_view one = word(0);
        for (std::string_view tail : {"api", "access", "secret", "private", "client"}) {
            if (one.size() > tail.size() && one.ends_with(tail)) {
                one.remove_suffix(tail.size());
                break;
            }
        }
        return names.contains(one);
    }
    return false;
}

// process.env.SENTRY_KEY, config.api.key: a name read, not a value.
bool is_reference(std::string_view v) {
    if (v.find('.') == npos) return false;
    bool lower_word = false;
    std::size_t b = 0;
    while (b <= v.size()) {
        std::size_t e = v.find('.', b);
        if (e == npos) e = v.size();
        const std::string_view part = v.substr(b, e - b);
        if (part.empty() || !(is(kLetter, part[0]) || part[0] == '_')) return false;
        bool all_lower = true;
        for (char c : part) {
            if (!(alnum(c) || c == '_')) return false;
            all_lower = all_lower && between(c, 'a', 'z');
        }
        lower_word = lower_word || all_lower;
        b = e + 1;
    }
    return lower_word;
}

bool assigned_value_ok(std::string_view v) {
    if (v.size() < 10 || v.size() > 256 || is_reference(v)) return false;
    bool digit = false, upper = false, lower = false;
    for (char c : v) {
        digit |= is(kDigit, c);
        upper |= between(c, 'A', 'Z');
        lower |= between(c, 'a', 'z');
    }
    if (!((digit && (upper || lower)) || (upper && lower))) return false;
    return entropy(v) >= 3.0;
}

bool scan_named_secret(Line& line, std::size_t at, const Row&, Span& value) {
    const std::string_view t = line.text();
    // The keyword begins the credential word that ends the identifier,
    // after the provider's part: a name byte stands before it, and the
    // identifier ends within the longest such word.
    if (at == 0 || !is(kNameByte, t[at - 1])) return false;
    const std::size_t e = line.run_end(kNameByte, at);
    if (e - at > 11 || line.last_name_end == e) return false;
    line.last_name_end = e;  // every keyword of one identifier is handled once
    std::size_t b = at;
    while (b > 0 && at - b <= 128 && is(kNameByte, t[b - 1]))
        --b;
    if (at - b > 128) return false;
    const std::string_view name = t.substr(b, e - b);
    if (name == line.unnamed) return false;
    const std::string_view ending = credential_ending(name);
    if (ending.empty() || name.size() == ending.size() || name.size() > 128 || !names_a_provider(name, ending.size())) {
        line.unnamed = name;
        return false;
    }
    // name ["'] \s* (= | : | := | =>) \s* ["'`]? value
    std::size_t i = e;
    if (i < t.size() && quote(t[i])) ++i;
    auto blanks = [&] {
        const std::size_t from = i;
        while (i < t.size() && i - from < 16 && (t[i] == ' ' || t[i] == '\t'))
            ++i;
    };
    blanks();
    if (i >= t.size()) return false;
    if (t[i] == ':' || t[i] == '=') {
        ++i;
        if (i < t.size() && (t[i] == '=' || t[i] == '>')) {
            if (t[i - 1] == '=' && t[i] == '=') return false;  // a comparison
            ++i;
        }
    } else {
        return false;
    }
    blanks();
    if (i < t.size() && quote(t[i])) ++i;
    const std::size_t end = line.run_end(kValue, i);
    if (end < t.size() && !(space(t[end]) || quote(t[end]) || std::string_view(",;})]&#").find(t[end]) != npos))
        return false;
    if (!assigned_value_ok(t.substr(i, end - i))) return false;
    value = {i, end};
    return true;
}

// A shared access signature in a URL: sig= after ? or &, 32 bytes in
// base64, URL-encoded, in a query that also names the service version.
bool scan_sas_signature(Line& line, std::size_t at, const Row& row, Span& value) {
    if (at == 0 || (line.at(at - 1) != '?' && line.at(at - 1) != '&')) return false;
    const std::size_t v = at + row.keyword_size;
    const std::size_t end = line.run_end(kSasValue, v);
    std::string decoded;
    const std::string_view t = line.text();
    for (std::size_t i = v; i < end && decoded.size() <= 44; ++i) {
        if (t[i] == '%' && i + 2 < end && is(kAnyHex, t[i + 1]) && is(kAnyHex, t[i + 2])) {
            decoded += static_cast<char>(std::stoi(std::string(t.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += t[i];
        }
    }
    if (decoded.size() != 44 || decoded.back() != '=') return false;
    for (std::size_t i = 0; i < 43; ++i) {
        if (!is(kBase64, decoded[i])) return false;
    }
    if (!line.holds("sv=")) return false;
    if (!random_enough(decoded)) return false;
    value = {v, end};
    return true;
}

// A 1Password secret key: "A3-", the six characters of the account, then
// groups of five or six capitals and digits, 26 characters in all.
bool scan_secret_key(Line& line, std::size_t at, const Row&, Span& value) {
    const std::string_view t = line.text();
    if (at > 0 && (alnum(t[at - 1]) || t[at - 1] == '-')) return false;
    const std::size_t from = at + 3;
    const std::size_t end = line.run_end(kUpperDash, from);
    if (end < t.size() && alnum(t[end])) return false;
    const std::string_view rest = t.substr(from, end - from);
    if (rest.size() > 48) return false;
    std::vector<std::size_t> groups;
    std::string chars;
    std::size_t g = 0;
    for (char c : rest) {
        if (c == '-') {
            groups.push_back(g);
            g = 0;
        } else {
            ++g;
            chars += c;
        }
    }
    groups.push_back(g);
    if (groups.size() < 5 || groups.front() != 6) return false;
    for (std::size_t k = 1; k < groups.size(); ++k) {
        if (groups[k] < 5 || groups[k] > 6) return false;
    }
    const std::size_t secret = chars.size() - 6;
    if (secret < 25 || secret > 27 || !random_enough(chars)) return false;
    value = {at, end};
    return true;
}

using K = DetectorKind;
constexpr K kProvider = K::provider_credential;
constexpr K kKey = K::private_key;
constexpr K kCloud = K::cloud_credential;

// A token row: id, kind, prefix, body (and optionally lead, checksum).
Row token(const char* id, K kind, const char* prefix, const char* body, Check check = nullptr) {
    Row r{id, kind, prefix, false, scan_token};
    r.body = body;
    r.check = check;
    return r;
}
Row led(const char* id, K kind, const char* lead, const char* keyword, const char* body, Check check = nullptr) {
    Row r{id, kind, keyword, false, scan_token};
    r.lead = lead;
    r.body = body;
    r.check = check;
    return r;
}
Row named(const char* id, K kind, const char* keyword, const char* body) {
    Row r{id, kind, keyword, true, scan_token};
    r.body = body;
    r.value_is_body = true;
    return r;
}
Row shape(const char* id, K kind, const char* keyword, bool any_case, Scanner scan, const char* needs = "") {
    Row r{id, kind, keyword, any_case, scan};
    r.needs = needs;
    return r;
}

std::vector<Row> make_rows() {
    std::vector<Row> rows = {
        // Private keys.
        shape("content.private_key_block", kKey, "-----BEGIN ", false, scan_private_key),
        token("content.private_key_block", kKey, "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", ""),
        token("content.private_key_block", kKey, "PuTTY-User-Key-File-", "d1 ':"),
        token("content.private_key_block", kKey, "AGE-SECRET-KEY-1", "g58"),
        // Clouds.
        token("content.aws_key_id", kCloud, "A3T", "u17"),
        token("content.aws_key_id", kCloud, "ABIA", "u16"),
        token("content.aws_key_id", kCloud, "ACCA", "u16"),
        token("content.aws_key_id", kCloud, "AGPA", "u16"),
        token("content.aws_key_id", kCloud, "AIDA", "u16"),
        token("content.aws_key_id", kCloud, "AIPA", "u16"),
        token("content.aws_key_id", kCloud, "ANPA", "u16"),
        token("content.aws_key_id", kCloud, "ANVA", "u16"),
        token("content.aws_key_id", kCloud, "AROA", "u16"),
        named("content.azure_storage_key", kCloud, "AccountKey=", "b86 '=="),
        named("content.azure_storage_key", kCloud, "SharedAccessKey=", "b43 '="),
        shape("content.azure_sas_signature", kCloud, "sig=", false, scan_sas_signature),
        token("content.google_oauth_secret", kCloud, "GOCSPX-", "w28"),
        token("content.google_oauth_token", kCloud, "ya29.", "p30,2048"),
        token("content.digitalocean_token", kCloud, "dop_v1_", "h64"),
        token("content.digitalocean_token", kCloud, "doo_v1_", "h64"),
        token("content.digitalocean_token", kCloud, "dor_v1_", "h64"),
        token("content.alibaba_key_id", kCloud, "LTAI", "a12,20"),
        // Source hosting.
        token("content.github_token", kProvider, "github_pat_", "a22 '_ a59"),
        token("content.gitlab_token", kProvider, "glpat-", "p20,300"),
        token("content.gitlab_token", kProvider, "gldt-", "p20,300"),
        token("content.gitlab_token", kProvider, "glrt-", "p20,300"),
        token("content.gitlab_token", kProvider, "glrtr-", "p20,300"),
        token("content.gitlab_token", kProvider, "glptt-", "h40"),
        token("content.gitlab_token", kProvider, "glcbt-", "p20,300"),
        token("content.gitlab_token", kProvider, "gloas-", "w64"),
        token("content.gitlab_token", kProvider, "glimt-", "w25"),
        token("content.gitlab_token", kProvider, "glagent-", "w50,300"),
        token("content.gitlab_token", kProvider, "glsoat-", "w20,300"),
        token("content.gitlab_token", kProvider, "glffct-", "w20,300"),
        token("content.gitlab_token", kProvider, "glft-", "w20,300"),
        token("content.gitlab_token", kProvider, "GR1348941", "w20,300"),
        token("content.bitbucket_token", kProvider, "ATBB", "w32"),
        token("content.bitbucket_token", kProvider, "ATCTT3", "e150,250"),
        // Package registries.
        token("content.npm_token", kProvider, "npm_", "a36", npm_checksum),
        token("content.pypi_token", kProvider, "pypi-AgEIcHlwaS5vcmc", "w50,1000"),
        token("content.pypi_token", kProvider, "pypi-AgENdGVzdC5weXBpLm9yZw", "w50,1000"),
        token("content.nuget_key", kProvider, "oy2", "l43"),
        token("content.rubygems_key", kProvider, "rubygems_", "h48"),
        token("content.docker_token", kProvider, "dckr_pat_", "w27,64"),
        token("content.docker_token", kProvider, "dckr_oat_", "w27,64"),
        token("content.clojars_token", kProvider, "CLOJARS_", "l60"),
        // AI services.
        token("content.huggingface_token", kProvider, "hf_", "a34"),
        token("content.huggingface_token", kProvider, "api_org_", "a34"),
        token("content.groq_key", kProvider, "gsk_", "a52"),
        token("content.replicate_token", kProvider, "r8_", "a37"),
        token("content.perplexity_key", kProvider, "pplx-", "a48"),
        token("content.xai_key", kProvider, "xai-", "a80"),
        token("content.langsmith_key", kProvider, "lsv2_pt_", "h32 '_ h10"),
        token("content.langsmith_key", kProvider, "lsv2_sk_", "h32 '_ h10"),
        token("content.tavily_key", kProvider, "tvly-", "w32,48"),
        token("content.pinecone_key", kProvider, "pcsk_", "w40,120"),
        // Messaging and e-mail.
        token("content.slack_webhook", kProvider, "hooks.slack.com/services/", "u9,12 '/ u9,12 '/ a24"),
        token("content.slack_webhook", kProvider, "hooks.slack.com/workflows/", "u9,12 '/ a9,12 '/ d10,24 '/ a24,40"),
        token("content.slack_webhook", kProvider, "hooks.slack.com/triggers/", "u9,12 '/ d10,24 '/ a24,40"),
        token("content.slack_token", kProvider, "xapp-", "d1 '- u9,12 '- d10,16 '- h64"),
        token("content.slack_token", kProvider, "xoxe.xox", "w50,400"),
        token("content.slack_token", kProvider, "xoxe-", "d1 '- w50,400"),
        token("content.discord_webhook", kProvider, "discord.com/api/webhooks/", "d17,20 '/ w60,80"),
        token("content.discord_webhook", kProvider, "discordapp.com/api/webhooks/", "d17,20 '/ w60,80"),
        led("content.telegram_bot_token", kProvider, "d8,10", ":AA", "w33"),
        token("content.sendgrid_key", kProvider, "SG.", "w22 '. w43"),
        token("content.mailgun_key", kProvider, "key-", "h32"),
        token("content.brevo_key", kProvider, "xkeysib-", "h64 '- a16"),
        token("content.brevo_key", kProvider, "xsmtpsib-", "h64 '- a16"),
        // Payments.
        token("content.stripe_key", kProvider, "sk_test_", "a20,255"),
        token("content.stripe_key", kProvider, "rk_live_", "a20,255"),
        token("content.stripe_key", kProvider, "rk_test_", "a20,255"),
        token("content.stripe_key", kProvider, "whsec_", "a32,64"),
        token("content.square_token", kProvider, "sq0atp-", "w22"),
        token("content.square_token", kProvider, "sq0csp-", "w43"),
        token("content.square_token", kProvider, "EAAA", "w60"),
        token("content.braintree_token", kProvider, "access_token$production$", "l16 '$ h32"),
        token("content.braintree_token", kProvider, "access_token$sandbox$", "l16 '$ h32"),
        token("content.flutterwave_key", kProvider, "FLWSECK-", "h32 '-X"),
        token("content.flutterwave_key", kProvider, "FLWSECK_TEST-", "h32 '-X"),
        token("content.shippo_token", kProvider, "shippo_live_", "h40"),
        token("content.shippo_token", kProvider, "shippo_test_", "h40"),
        // Developer services.
        token("content.atlassian_token", kProvider, "ATATT3", "e150,250"),
        token("content.linear_key", kProvider, "lin_api_", "a40"),
        token("content.linear_key", kProvider, "lin_oauth_", "h64"),
        token("content.notion_token", kProvider, "ntn_", "a46"),
        token("content.notion_token", kProvider, "secret_", "a43"),
        token("content.postman_key", kProvider, "PMAK-", "h24 '- h34"),
        token("content.sentry_token", kProvider, "sntryu_", "h64"),
        token("content.sentry_token", kProvider, "sntrys_", "e50,400"),
        token("content.newrelic_key", kProvider, "NRAK-", "u27"),
        token("content.newrelic_key", kProvider, "NRJS-", "h19"),
        token("content.newrelic_key", kProvider, "NRII-", "w32"),
        led("content.newrelic_key", kProvider, "H36", "NRAL", ""),
        token("content.grafana_token", kProvider, "glc_", "f32,400"),
        token("content.grafana_token", kProvider, "glsa_", "a32 '_ H8"),
        token("content.grafana_token", kProvider, "eyJrIjoi", "f50,200"),
        token("content.vault_token", kProvider, "hvs.", "w90,300"),
        token("content.vault_token", kProvider, "hvb.", "w90,400"),
        token("content.vault_token", kProvider, "hvr.", "w20,300"),
        led("content.terraform_token", kProvider, "a14", ".atlasv1.", "e60,70"),
        token("content.doppler_token", kProvider, "dp.pt.", "a40,44"),
        token("content.doppler_token", kProvider, "dp.st.", "p40,80"),
        token("content.doppler_token", kProvider, "dp.sa.", "a40,44"),
        token("content.doppler_token", kProvider, "dp.ct.", "a40,44"),
        token("content.doppler_token", kProvider, "dp.scim.", "a40,44"),
        token("content.doppler_token", kProvider, "dp.audit.", "a40,44"),
        token("content.pulumi_token", kProvider, "pul-", "h40"),
        token("content.shopify_token", kProvider, "shpat_", "H32"),
        token("content.shopify_token", kProvider, "shpca_", "H32"),
        token("content.shopify_token", kProvider, "shppa_", "H32"),
        token("content.shopify_token", kProvider, "shpss_", "H32"),
        token("content.hubspot_token", kProvider, "pat-na1-", "h8 '- h4 '- h4 '- h4 '- h12"),
        token("content.hubspot_token", kProvider, "pat-na2-", "h8 '- h4 '- h4 '- h4 '- h12"),
        token("content.hubspot_token", kProvider, "pat-eu1-", "h8 '- h4 '- h4 '- h4 '- h12"),
        token("content.hubspot_token", kProvider, "pat-ap1-", "h8 '- h4 '- h4 '- h4 '- h12"),
        token("content.heroku_key", kProvider, "HRKU-", "w60"),
        token("content.netlify_token", kProvider, "nfp_", "a36"),
        token("content.supabase_key", kProvider, "sbp_", "h40"),
        token("content.supabase_key", kProvider, "sb_secret_", "w30,60"),
        token("content.planetscale_token", kProvider, "pscale_tkn_", "w32,64"),
        token("content.planetscale_token", kProvider, "pscale_pw_", "w32,64"),
        token("content.planetscale_token", kProvider, "pscale_oauth_", "w32,64"),
        token("content.databricks_token", kProvider, "dapi", "h32"),
        token("content.dynatrace_token", kProvider, "dt0c01.", "u24 '. u64"),
        token("content.mapbox_token", kProvider, "sk.eyJ", "w50,400 '. w20,30"),
        token("content.figma_token", kProvider, "figd_", "w40,60"),
        token("content.contentful_token", kProvider, "CFPAT-", "w43"),
        token("content.dropbox_token", kProvider, "sl.", "w130,1500"),
        token("content.buildkite_token", kProvider, "bkua_", "h40"),
        token("content.typeform_token", kProvider, "tfp_", "w40,80"),
        token("content.prefect_key", kProvider, "pnu_", "a36"),
        token("content.readme_key", kProvider, "rdme_", "l70"),
        token("content.sourcegraph_token", kProvider, "sgp_", "w40,80"),
        token("content.frameio_token", kProvider, "fio-u-", "w64"),
        token("content.easypost_key", kProvider, "EZAK", "a54"),
        token("content.easypost_key", kProvider, "EZTK", "a54"),
        token("content.duffel_token", kProvider, "duffel_live_", "w43"),
        token("content.duffel_token", kProvider, "duffel_test_", "w43"),
        token("content.tailscale_key", kProvider, "tskey-", "w30,100"),
        token("content.yandex_key", kProvider, "AQVN", "w35,38"),
        // Password managers.
        token("content.onepassword_token", kProvider, "ops_eyJ", "e50,4000"),
        shape("content.onepassword_secret_key", kProvider, "A3-", false, scan_secret_key),
        // Shapes of any provider.
        shape("content.url_password", K::connection_string, "://", false, scan_url_password, "@"),
        shape("content.authorization_header", K::bearer_token, "authorization", true, scan_authorization, ":="),
        shape("content.user_password_argument", K::hardcoded_credential, "-u ", false, scan_user_argument, ":"),
        shape("content.user_password_argument", K::hardcoded_credential, "--user", false, scan_user_argument, ":"),
    };
    // Azure client secrets carry "Q~" after three characters and a digit.
    for (const char* keyword : {"0Q~", "1Q~", "2Q~", "3Q~", "4Q~", "5Q~", "6Q~", "7Q~", "8Q~", "9Q~"})
        rows.push_back(led("content.azure_client_secret", kCloud, "t3", keyword, "t31,34"));
    // Mailchimp keys end in the data centre: -us and one or two digits,
    // the first not 0.
    rows.push_back(led("content.mailchimp_key", kProvider, "h32", "-us", "d1,2", data_centre));
    for (const char* word : {"key", "secret", "token", "pass", "pwd", "auth"})
        rows.push_back(
            shape("content.provider_named_secret", K::hardcoded_credential, word, true, scan_named_secret, ":="));
    return rows;
}

struct Tables {
    std::vector<Row> rows;
    std::vector<std::size_t> family;  // per row: the family's place in the order
    std::vector<std::string_view> ids;
    KeywordSet keywords;

    static std::vector<KeywordSet::Keyword> keywords_of(const std::vector<Row>& rows) {
        std::vector<KeywordSet::Keyword> k;
        for (const Row& r : rows)
            k.push_back({r.keyword, r.any_case});
        return k;
    }
    explicit Tables(std::vector<Row> r) : rows(std::move(r)), keywords(keywords_of(rows)) {
        for (Row& row : rows) {
            row.keyword_size = std::char_traits<char>::length(row.keyword);
            if (std::string_view(row.keyword).find_first_of("\r\n") != npos)
                throw std::logic_error("a family keyword holds a line break");
            row.lead_shape = parse_shape(row.lead);
            row.body_shape = parse_shape(row.body);
            const auto it = std::find(ids.begin(), ids.end(), std::string_view(row.id));
            family.push_back(static_cast<std::size_t>(it - ids.begin()));
            if (it == ids.end()) ids.emplace_back(row.id);
        }
    }
};

const Tables& tables() {
    // Built on first use; the language makes the initialisation
    // thread-safe, and nothing changes it afterwards.
    static const Tables t(make_rows());
    return t;
}

}  // namespace

// What the reading of one line keeps: the runs read (shared by its
// keywords, unless told otherwise) and the values found.
struct FamilyKeywordReader::State {
    struct Found {
        std::size_t family, row, begin, end;
    };
    const Tables& t = tables();
    std::string_view text;
    Line line;
    bool shared;
    std::vector<Found> found;

    State(std::string_view text, bool shared) : text(text), line(text), shared(shared) {}
    void met(std::size_t k, std::size_t at) {
        const Row& row = t.rows[k];
        Span v;
        bool hit;
        if (shared) {
            hit = row.scan(line, at, row, v);
        } else {
            Line alone(text);
            hit = row.scan(alone, at, row, v);
        }
        if (hit) found.push_back({t.family[k], k, v.begin, v.end});
    }
    void finish(std::vector<FamilyFinding>& out) {
        if (found.empty()) return;
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            if (a.family != b.family) return a.family < b.family;
            if (a.begin != b.begin) return a.begin < b.begin;
            return a.end > b.end;
        });
        std::size_t family = npos, reach = 0;
        for (const Found& f : found) {
            if (f.family == family && f.begin < reach) continue;  // the same value again, or inside it
            family = f.family;
            reach = f.end;
            const Row& row = t.rows[f.row];
            out.push_back({row.id, row.kind, f.begin, f.end - f.begin});
        }
    }
};

FamilyKeywordReader::FamilyKeywordReader(std::string_view line) : state_(std::make_unique<State>(line, true)) {}
FamilyKeywordReader::~FamilyKeywordReader() = default;
void FamilyKeywordReader::met(std::uint32_t row, std::size_t position) {
    state_->met(row, position);
}
void FamilyKeywordReader::finish(std::vector<FamilyFinding>& out) {
    state_->finish(out);
}

namespace {

// The findings of one line from its keywords, which `each_keyword(visit)`
// gives by position as visit(row, position in the line).
template <class EachKeyword>
void find_families(std::string_view text, EachKeyword&& each_keyword, std::vector<FamilyFinding>& out, bool shared) {
    FamilyKeywordReader::State state(text, shared);
    each_keyword([&](std::size_t k, std::size_t at) {
        state.met(k, at);
        return false;
    });
    state.finish(out);
}

void find_families(std::string_view line, std::vector<FamilyFinding>& out, bool shared) {
    find_families(
        line, [&](auto&& visit) { tables().keywords.scan(line, visit); }, out, shared);
}

}  // namespace

void find_family_credentials(std::string_view line, std::vector<FamilyFinding>& out) {
    find_families(line, out, true);
}

void find_family_credentials_unshared(std::string_view line, std::vector<FamilyFinding>& out) {
    find_families(line, out, false);
}

std::vector<KeywordSet::Keyword> family_keywords() {
    return Tables::keywords_of(tables().rows);
}

void find_family_credentials(std::string_view line, std::span<const FamilyKeyword> met, std::size_t offset,
                             std::vector<FamilyFinding>& out) {
    if (met.empty()) return;
    find_families(
        line,
        [&](auto&& visit) {
            for (const FamilyKeyword& k : met)
                visit(k.row, k.position - offset);
        },
        out, true);
}

bool may_hold_family_credential(std::string_view text) {
    const Tables& t = tables();
    std::array<bool, 256> present{};
    bool read = false;
    return t.keywords.scan(text, [&](std::size_t k, std::size_t) {
        const char* needs = t.rows[k].needs;
        if (!*needs) return true;
        if (!read) {
            for (char c : text)
                present[static_cast<unsigned char>(c)] = true;
            read = true;
        }
        for (; *needs; ++needs) {
            if (present[static_cast<unsigned char>(*needs)]) return true;
        }
        return false;
    });
}

std::vector<std::string_view> family_detector_ids() {
    return tables().ids;
}

}  // namespace tarvikapp
