#include "broker/policy/safeguard_terminal.h"

#include <cstdint>
#include <cstring>

#include "broker/policy/safeguard_text.h"

namespace tarvikapp {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_base64(char c) {
    return is_letter(c) || is_digit(c) || c == '+' || c == '/' || c == '=';
}

std::size_t digits_from(std::string_view s, std::size_t i) {
    while (i < s.size() && is_digit(s[i]))
        ++i;
    return i;
}

// The end of the escape sequence that starts at `i` (an ESC), within the
// line ending at `end`. A sequence cut short ends where it stops fitting
// its form; the byte there is not taken.
std::size_t skip_escape(std::string_view text, std::size_t i, std::size_t end) {
    auto in = [&](std::size_t j, unsigned lo, unsigned hi) {
        const auto c = static_cast<unsigned char>(text[j]);
        return c >= lo && c <= hi;
    };
    std::size_t j = i + 1;
    if (j >= end) return j;
    const char b = text[j];
    if (b == '[') {  // CSI: parameters, intermediates, one final byte
        ++j;
        while (j < end && in(j, 0x30, 0x3F))
            ++j;
        while (j < end && in(j, 0x20, 0x2F))
            ++j;
        if (j < end && in(j, 0x40, 0x7E)) ++j;
        return j;
    }
    if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {  // strings: OSC, DCS, SOS, PM, APC
        for (++j; j < end; ++j) {
            if (text[j] == '\x07') return j + 1;
            if (text[j] == '\x1B') return j + 1 < end && text[j + 1] == '\\' ? j + 2 : j;
        }
        return j;
    }
    if (in(j, 0x20, 0x2F)) {  // intermediates, then a final byte
        while (j < end && in(j, 0x20, 0x2F))
            ++j;
        if (j < end && in(j, 0x30, 0x7E)) ++j;
        return j;
    }
    if (in(j, 0x30, 0x7E)) return j + 1;
    return j;
}

// Bytes of the character at `i`: a well-formed UTF-8 sequence, else one.
std::size_t character_length(std::string_view text, std::size_t i, std::size_t end) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    if (n == 1 || i + n > end) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

bool private_label(std::string_view label) {
    return label.find('-') == npos && (label.ends_with("PRIVATE KEY") || label.ends_with("PRIVATE KEY BLOCK"));
}

// A line's text after its terminal prefix (ending at `start`) and
// surrounding white space, with its offset in the line.
std::string_view own_text(std::string_view line, std::size_t start, std::size_t& offset) {
    std::size_t b = start;
    while (b < line.size() && is_space_byte(line[b]))
        ++b;
    std::size_t e = line.size();
    while (e > b && is_space_byte(line[e - 1]))
        --e;
    offset = b;
    return line.substr(b, e - b);
}

// A closing boundary line of a private key block, all of `t`.
bool closes_private_block(std::string_view t) {
    constexpr std::string_view kEnd = "-----END ";
    if (!t.starts_with(kEnd) || !t.ends_with("-----") || t.size() < kEnd.size() + 5) return false;
    return private_label(t.substr(kEnd.size(), t.size() - kEnd.size() - 5));
}

bool all_base64(std::string_view t) {
    for (char c : t) {
        if (!is_base64(c)) return false;
    }
    return !t.empty();
}

// The first body line of a key in one of its published encodings: the
// OpenSSH key format's magic, and the DER openings of PKCS #1 RSA, PKCS #8
// (plain RSA, EC and Ed25519, and encrypted) and SEC 1 EC private keys,
// as base64 writes them. Characters that carry lengths are skipped.
bool opens_key_encoding(std::string_view t) {
    static constexpr struct {
        std::size_t at;
        std::string_view text;
        std::string_view start;
    } kOpenings[] = {
        {0, "b3BlbnNzaC1rZXktdjE", ""},           // "openssh-key-v1"
        {5, "AIBAAK", "MII"},                     // PKCS #1 RSA: version 0, modulus
        {6, "IBADANBgkqhkiG9w0BAQEFAAS", "MII"},  // PKCS #8 RSA
        {8, "BgkqhkiG9w0BBQ0w", "MII"},           // PKCS #8 encrypted (PBES2)
        {0, "MIGHAgEAMBMGByqGSM49AgEG", ""},      // PKCS #8 EC P-256
        {0, "MIG2AgEAMBAGByqGSM49AgEG", ""},      // PKCS #8 EC P-384
        {0, "MC4CAQAwBQYDK2Vw", ""},              // PKCS #8 Ed25519
        {0, "MHcCAQEEI", ""},                     // SEC 1 EC P-256
        {0, "MIGkAgEBBD", ""},                    // SEC 1 EC P-384
        {0, "MIHcAgEBBEI", ""},                   // SEC 1 EC P-521
    };
    for (const auto& o : kOpenings) {
        if (t.starts_with(o.start) && t.size() > o.at && t.substr(o.at).starts_with(o.text)) return true;
    }
    return false;
}

// Base64 armour is written 64 characters a line; OpenSSH writes 70.
bool full_body_width(std::string_view t) {
    return t.size() == 64 || t.size() == 70;
}

bool body_shaped(std::string_view t) {
    return all_base64(t) && (full_body_width(t) || (t.size() >= 40 && opens_key_encoding(t)));
}

// Whether `text` holds "-----BEGIN ". Only every fifth byte is looked at
// until one is a '-' (the five dashes hold one of them), and then only the
// dashes around it: a line with a dash every few bytes is not searched
// from each of them.
bool holds_begin_boundary(std::string_view text) {
    constexpr std::string_view kWord = "BEGIN ";
    const std::size_t n = text.size();
    for (std::size_t i = 4; i < n; i += 5) {
        if (text[i] != '-') continue;
        std::size_t b = i, e = i + 1;
        while (b > 0 && i - b < 4 && text[b - 1] == '-')
            --b;
        while (e < n && e - i < 5 && text[e] == '-')
            ++e;
        if (e - b >= 5 && text.substr(e).starts_with(kWord)) return true;
    }
    return false;
}

}  // namespace

std::size_t terminal_line_start(std::string_view line) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    // A path (a drive letter first, where paths have one), ':', the line
    // number, ':' and perhaps a column and ':'; or the number alone.
    std::size_t j = n >= 3 && is_letter(line[0]) && line[1] == ':' && (line[2] == '\\' || line[2] == '/') ? 2 : 0;
    while (j < n && !is_space_byte(line[j]) && line[j] != ':' && line[j] != '=' && line[j] != '"' && line[j] != '\'' &&
           line[j] != '`')
        ++j;
    if (j > 0 && j < n && line[j] == ':') {
        if (digits_from(line, 0) == j) {
            i = j + 1;
        } else {
            const std::size_t d = digits_from(line, j + 1);
            if (d > j + 1 && d < n && line[d] == ':') {
                i = d + 1;
                const std::size_t c = digits_from(line, i);
                if (c > i && c < n && line[c] == ':') i = c + 1;
            }
        }
    }
    // One marker: a doubled one is a diff's file header or a text's own
    // dashes ("-----END ...").
    if (i < n && (line[i] == '+' || line[i] == '-') && (i + 1 == n || line[i + 1] != line[i])) ++i;
    if (line.substr(i).starts_with("export") && i + 6 < n && (line[i + 6] == ' ' || line[i + 6] == '\t')) {
        i += 6;
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    }
    return i;
}

namespace {

// A line's bytes that the screen shows differently: an escape, a backspace,
// a carriage return before the line's last byte (one at the end is no
// overwrite, and the review drops it anyway).
bool line_differs(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\x1B' || c == '\b' || (c == '\r' && i + 1 < line.size())) return true;
    }
    return false;
}

}  // namespace

namespace {

// Not zero when one of the eight bytes of `v` is `b`.
std::uint64_t holds_byte(std::uint64_t v, unsigned char b) {
    const std::uint64_t x = v ^ (0x0101010101010101ull * b);
    return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}
// Not zero when one of the eight bytes of `v` is below `b` (at most 0x80).
std::uint64_t holds_byte_below(std::uint64_t v, unsigned char b) {
    return (v - 0x0101010101010101ull * b) & ~v & 0x8080808080808080ull;
}

}  // namespace

bool differs_on_screen(std::string_view text) {
    // Most output holds none of the three bytes: eight bytes are passed
    // at a time, and only a word that holds one is read byte by byte.
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto differs_at = [&](std::size_t k) {
        const char c = text[k];
        if (c == '\x1B' || c == '\b') return true;
        return c == '\r' && k + 1 < n && text[k + 1] != '\n';
    };
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, text.data() + i, 8);
        // No byte below 0x1C (of those only line feeds and tabs are
        // common) is asked no more.
        if (!holds_byte_below(v, 0x1C)) continue;
        if (!(holds_byte(v, 0x1B) | holds_byte(v, '\b') | holds_byte(v, '\r'))) continue;
        for (std::size_t k = i; k < i + 8; ++k) {
            if (differs_at(k)) return true;
        }
    }
    for (; i < n; ++i) {
        if (differs_at(i)) return true;
    }
    return false;
}

std::string screen_line(std::string_view line, std::vector<std::size_t>* origin) {
    struct Cell {
        std::size_t at;
        std::size_t length;
    };
    std::vector<Cell> cells;
    std::size_t cursor = 0;
    const std::size_t end = line.size();
    for (std::size_t i = 0; i < end;) {
        const char c = line[i];
        if (c == '\x1B') {
            i = skip_escape(line, i, end);
        } else if (c == '\r') {
            cursor = 0;
            ++i;
        } else if (c == '\b') {
            if (cursor > 0) --cursor;
            ++i;
        } else {
            const Cell cell{i, character_length(line, i, end)};
            if (cursor < cells.size())
                cells[cursor] = cell;
            else
                cells.push_back(cell);
            ++cursor;
            i += cell.length;
        }
    }
    std::string out;
    out.reserve(line.size());
    if (origin) origin->clear();
    for (const Cell& cell : cells) {
        out.append(line.substr(cell.at, cell.length));
        if (origin) {
            for (std::size_t k = 0; k < cell.length; ++k)
                origin->push_back(cell.at + k);
        }
    }
    return out;
}

std::string screen_changes(std::string_view text) {
    std::string out;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = text.find('\n', begin);
        const bool last = end == npos;
        if (last) end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        if (line.size() <= kScreenLineLimit && line_differs(line)) out += screen_line(line);
        if (last) break;
        out += '\n';
        begin = end + 1;
    }
    return out;
}

std::optional<std::pair<std::size_t, std::size_t>> KeyFragments::next_line(std::string_view line, std::size_t start,
                                                                           bool opens) {
    if (opens) {
        // A block opens here: its lines are the opening's to report.
        state_ = State::in_block;
        run_ = 0;
        return std::nullopt;
    }
    std::size_t offset = 0;
    const std::string_view t = own_text(line, start, offset);
    if (t.starts_with("-----END ")) {
        const bool report = state_ == State::outside && closes_private_block(t);
        state_ = State::outside;
        run_ = 0;
        if (report) return std::make_pair(offset, t.size());
        return std::nullopt;
    }
    if (state_ != State::outside) return std::nullopt;
    if (all_base64(t)) {
        if (t.size() >= 40 && opens_key_encoding(t)) {
            state_ = State::reported;
            return std::make_pair(offset, t.size());
        }
        if (full_body_width(t) && ++run_ == 3) {
            state_ = State::reported;
            return std::make_pair(offset, t.size());
        }
        if (full_body_width(t)) return std::nullopt;
    }
    run_ = 0;
    return std::nullopt;
}

bool may_hold_key_fragment(std::string_view text) {
    if (text.find("-----END ") != npos) return true;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == npos) end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        // Most lines are too short or too long to be a key's body line,
        // whatever prefix they carry, or hold white space inside.
        if (line.size() >= 40) {
            std::size_t offset = 0;
            if (body_shaped(own_text(line, terminal_line_start(line), offset))) return true;
        }
        begin = end + 1;
    }
    return false;
}

bool is_private_key_opening(std::string_view opening) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    if (!opening.starts_with(kBegin) || !opening.ends_with("-----") || opening.size() < kBegin.size() + 5) return false;
    return private_label(opening.substr(kBegin.size(), opening.size() - kBegin.size() - 5));
}

namespace {

// An armour header inside a block ("Proc-Type: 4,ENCRYPTED", "Version: ...").
bool armour_header(std::string_view t) {
    const std::size_t colon = t.find(": ");
    if (colon == npos || colon == 0) return false;
    for (char c : t.substr(0, colon)) {
        if (!is_letter(c) && c != '-') return false;
    }
    return true;
}

// An opening boundary line, all of `t`: "-----BEGIN label-----".
bool opening_line(std::string_view t) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    if (!t.starts_with(kBegin) || !t.ends_with("-----") || t.size() < kBegin.size() + 5) return false;
    return t.substr(kBegin.size(), t.size() - kBegin.size() - 5).find('-') == npos;
}

}  // namespace

std::string armoured_block_open_after(std::string_view text, std::string open) {
    // Only boundary lines open or close a block (a boundary quoted in code
    // opens nothing), and a line that no block holds (not base64, not an
    // armour header, not empty) shows that the block ended unseen, so
    // ordinary output after a cut-off key is not taken for its body.
    if (open.empty() && !holds_begin_boundary(text)) return open;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == npos) end = text.size();
        std::size_t offset = 0;
        const std::string_view line = text.substr(begin, end - begin);
        const std::string_view t = own_text(line, terminal_line_start(line), offset);
        if (opening_line(t))
            open = std::string(t);
        else if (t.starts_with("-----END "))
            open.clear();
        else if (!open.empty() && !t.empty() && !all_base64(t) && !armour_header(t))
            open.clear();
        begin = end + 1;
    }
    return open;
}

}  // namespace tarvikapp
