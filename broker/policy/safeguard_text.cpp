/*
 * Finds candidate values in a line of text, judges them by their characters, and renders them as a
 * hash or a masked preview. Literals and bare values carry byte offsets into the text they were
 * found in, not into the unescaped copy, so an offset pair taken from a whole line can be handed
 * to the masking functions for that line. The entropy test asks the placeholder test first, so an
 * obvious dummy is never counted as random. Apart from one buffer per thread in the placeholder
 * test, the functions share no mutable state and need no order of calls.
 */
#include "broker/policy/safeguard_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include "broker/policy/safeguard_detectors.h"
#include "broker/policy/safeguard_paths.h"
#include "core/utf.h"

namespace tarvikapp {

namespace {

// Matched anywhere inside a value that has been lower-cased and stripped of white space, so an
// entry with a capital or a space could never match. "my-example-key" counts because of "example".
constexpr std::string_view kPlaceholderWords[] = {
    "your_",    "your-",     "replace_me", "replace-me", "replaceme", "placeholder", "example", "sample", "dummy",
    "changeme", "change_me", "redacted",   "not-a-real", "not_real",  "xxxxx",       "insert_", "todo",
};
// Matched against the whole value only: "password" is a placeholder, "password123" is not.
constexpr std::string_view kPlaceholderValues[] = {"password", "token", "secret", "api-key", "api_key"};
constexpr std::string_view kCredentialEndings[] = {"api_key", "apikey",        "secret",      "token",     "password",
                                                   "passwd",  "client_secret", "private_key", "access_key"};
constexpr std::string_view kConfigSuffixes[] = {".yaml", ".yml", ".toml", ".ini", ".cfg", ".conf", ".properties"};

bool is_quote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space_byte(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space_byte(s.back()))
        s.remove_suffix(1);
    return s;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// One pass from left to right that tracks bracket depth and whether a fallback operator has been
// met. Bracket kinds are not paired: any closer undoes any opener. Brackets and operators inside a
// literal have no effect, because the quote branch jumps over the whole literal.
void for_each_string_literal(std::string_view text, bool top_level_only,
                             const std::function<void(const LiteralView&)>& visit, std::size_t min_span,
                             std::size_t max_span) {
    // The bytes the loop below acts on: brackets, quotes, and the first
    // byte of "??" and "||". Any other byte costs one look-up here.
    static constexpr std::array<bool, 256> kActs = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : std::string_view("()[]{}\"'`?|"))
            t[c] = true;
        return t;
    }();
    int depth = 0;
    bool fallback = false;
    std::string unescaped;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!kActs[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
            ++i;
        } else if (c == ')' || c == ']' || c == '}') {
            // A stray closer must not take the depth below zero, or the next opener would seem to
            // be at top level.
            if (depth > 0) --depth;
            ++i;
        } else if (is_quote(c)) {
            const std::size_t start = i + 1;
            bool escaped = false, template_literal = false;
            std::size_t j = start;
            while (j < text.size() && text[j] != c) {
                if (text[j] == '\\') {
                    escaped = true;
                    j += 2;
                    continue;
                }
                // An escaped "\${" does not count, since the backslash branch has already stepped
                // over the dollar sign.
                if (c == '`' && text[j] == '$' && j + 1 < text.size() && text[j + 1] == '{') template_literal = true;
                ++j;
            }
            // A backslash as the last byte takes j one past the end. An unterminated literal runs
            // to the end of the text.
            j = std::min(j, text.size());
            i = j < text.size() ? j + 1 : j;
            if (template_literal || (top_level_only && depth > 0)) continue;
            // The limits apply to the raw bytes, backslashes included. By now i is past the
            // closing quote, so a skipped literal cannot upset the scan.
            if (j - start < min_span || j - start > max_span) continue;
            std::string_view raw = text.substr(start, j - start);
            if (escaped) {
                // A backslash takes the next byte as it is and is dropped.
                unescaped.clear();
                for (std::size_t k = 0; k < raw.size(); ++k) {
                    if (raw[k] == '\\') {
                        if (++k == raw.size()) break;
                    }
                    unescaped += raw[k];
                }
                // The view points into a buffer that the next escaped literal overwrites. The span
                // stays raw: "a\"b" gives three bytes of text and a span of 4.
                visit(LiteralView{unescaped, start, raw.size(), fallback});
            } else {
                visit(LiteralView{raw, start, raw.size(), fallback});
            }
        } else {
            // Once set, the flag holds for every later literal of the text, not just the next one.
            if (depth == 0 && i + 1 < text.size() &&
                ((c == '?' && text[i + 1] == '?') || (c == '|' && text[i + 1] == '|')))
                fallback = true;
            ++i;
        }
    }
}

std::vector<StringLiteral> string_literals(std::string_view text, bool top_level_only) {
    std::vector<StringLiteral> out;
    for_each_string_literal(text, top_level_only, [&](const LiteralView& l) {
        out.push_back(StringLiteral{std::string(l.text), l.start, l.span, l.fallback});
    });
    return out;
}

// For " abc123 # note" the comment is cut and the token trimmed, giving start 1 and span 6. Blank
// space or brackets left inside the value mean it is not one plain token.
std::optional<StringLiteral> bare_value(std::string_view assigned) {
    std::string_view v = trim(assigned);
    if (v.empty() || v.front() == '$' || v.front() == '%' || v.front() == '<') return std::nullopt;
    const auto cut = v.find_first_of("#;");
    if (cut != std::string_view::npos) v = v.substr(0, cut);
    v = trim(v);
    if (v.empty() || v.find_first_of(" \t(){}[]") != std::string_view::npos) return std::nullopt;
    StringLiteral lit;
    lit.text = std::string(v);
    // The token starts at the first byte that is not white space, so the search cannot hit an
    // earlier spot.
    lit.start = assigned.find(v);
    lit.span = v.size();
    return lit;
}

bool is_placeholder(std::string_view value) {
    // Called for every candidate value: one buffer per thread, no allocation.
    thread_local std::string v;
    v.clear();
    for (char c : value) {
        if (is_space_byte(c) || c == '\'' || c == '"') continue;
        v += ascii_lower(c);
    }
    // A value made only of quotes and white space also ends up here.
    if (v.empty()) return true;
    if (v.front() == '<' && v.back() == '>') return true;
    if (v.size() > 3 && v.starts_with("${") && v.ends_with("}")) return true;
    if (v.size() > 4 && v.starts_with("{{") && v.ends_with("}}")) return true;
    // Tests single bytes, so x, asterisks and the three UTF-8 bytes of a bullet may be mixed:
    // "xx**" counts.
    if (std::all_of(v.begin(), v.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return c == 'x' || c == '*' || u == 0xE2 || u == 0x80 || u == 0xA2;
        }))
        return true;
    for (std::string_view p : kPlaceholderValues) {
        if (v == p) return true;
    }
    for (std::string_view w : kPlaceholderWords) {
        if (v.find(w) != std::string::npos) return true;
    }
    return false;
}

// Dashes are folded to underscores before the endings are compared: "X-Api-Key" becomes
// "x_api_key" and matches, while "token_count" does not.
bool is_credential_name(std::string_view name) {
    std::string n = ascii_lower(name);
    std::replace(n.begin(), n.end(), '-', '_');
    for (std::string_view e : kCredentialEndings) {
        if (n.ends_with(e)) return true;
    }
    return false;
}

bool is_env_or_config_path(std::string_view source) {
    const std::string b = guard_basename(normalize_guard_path(source));
    if (b == ".env" || b.starts_with(".env.") || b.ends_with(".env")) return true;
    for (std::string_view s : kConfigSuffixes) {
        if (b.ends_with(s)) return true;
    }
    return false;
}

bool is_high_entropy(std::string_view s) {
    const std::size_t n = s.size();
    if (n < 32 || n > 512) return false;
    if (is_placeholder(s)) return false;
    if (matches_uuid(s)) return false;
    // Pure hexadecimal of these exact lengths is ruled out whatever its entropy.
    if ((n == 32 || n == 40 || n == 64 || n == 96 || n == 128) && std::all_of(s.begin(), s.end(), is_hex)) return false;
    bool digit = false, lower = false, upper = false;
    for (char c : s) {
        digit |= is_digit(c);
        lower |= is_lower(c);
        upper |= is_upper(c);
    }
    if (!(digit && lower && upper)) return false;  // a letter is implied by either case
    std::array<std::size_t, 256> counts{};
    for (char c : s)
        ++counts[static_cast<unsigned char>(c)];
    double h = 0.0;
    const double total = static_cast<double>(n);
    for (std::size_t c : counts) {
        if (c == 0) continue;
        const double p = static_cast<double>(c) / total;
        h -= p * std::log2(p);
    }
    // Shannon entropy in bits per byte. Nineteen distinct bytes reach at most 4.248, so a value
    // needs at least twenty to pass.
    return h >= 4.25;
}

std::string fingerprint(std::string_view value) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : value) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Filled from the last digit backwards, which keeps leading zeros and a fixed width of 16.
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
        h >>= 4;
    }
    return out;
}

std::string mask_values(std::string_view line, std::vector<std::pair<std::size_t, std::size_t>> values) {
    // The overlap test below relies on ascending positions.
    std::sort(values.begin(), values.end());
    std::string out;
    std::size_t at = 0;              // bytes of the line before `at` are written or masked
    std::vector<std::size_t> masks;  // where each mask written starts in `out`
    for (auto [pos, len] : values) {
        if (pos > line.size()) continue;
        // The length is clamped before it is added, so a huge length cannot overflow.
        const std::size_t end = std::min(line.size(), pos + std::min(len, line.size() - pos));
        if (pos < at) {
            // Overlaps the previous value: widen its mask, no second mask.
            at = std::max(at, end);
            continue;
        }
        out.append(line.substr(at, pos - at));
        masks.push_back(out.size());
        out.append(kSafeGuardMask);
        at = end;
        // Stopping here exposes no later value, because the rest of the line is appended only
        // while the output is below the limit.
        if (out.size() >= kPreviewLimit) break;
    }
    // Up to three bytes past the limit, so the cut can tell whether the
    // character at the limit is whole.
    if (out.size() < kPreviewLimit) out.append(line.substr(at, kPreviewLimit - out.size() + 3));
    if (out.size() > kPreviewLimit) {
        // The agent reads the preview as text: a cut never leaves half a
        // character, nor part of a mask (which would look like a shorter
        // value).
        std::size_t cut = utf8_cut(out, kPreviewLimit);
        for (std::size_t m : masks) {
            // A mask starting at 170 fills 24 bytes, so a cut at 180 moves back to 170.
            if (cut > m && cut < m + kSafeGuardMask.size()) cut = m;
        }
        out.resize(cut);
    }
    return out;
}

std::string mask_preview(std::string_view line, std::size_t position, std::size_t length) {
    if (position > line.size()) return {};
    return mask_values(line, {{position, length}});
}

}  // namespace tarvikapp
