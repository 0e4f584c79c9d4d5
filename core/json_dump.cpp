// Compact JSON writer: no white space, members in key order (the order the
// value already keeps), strings escaped byte by byte and never as \u for
// bytes from 0x80 up.
#include "core/json_value.h"

namespace tarvikapp {

namespace {

// 0 = copy as is; otherwise the escape letter, or 'u' for \u00XX.
constexpr unsigned char escape_for(unsigned char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case 0x08:
            return 'b';
        case 0x09:
            return 't';
        case 0x0A:
            return 'n';
        case 0x0C:
            return 'f';
        case 0x0D:
            return 'r';
        // The control bytes without a short letter need the six-byte form; 0x7F and everything
        // above it is copied as is.
        default:
            return c < 0x20 ? 'u' : 0;
    }
}

// One lookup per byte replaces the switch in the two loops below. The sizing and the writing code
// share this table, so they cannot disagree on which bytes are escaped.
struct EscapeTable {
    unsigned char e[256];
    constexpr EscapeTable() : e() {
        for (int c = 0; c < 256; ++c)
            e[c] = escape_for(static_cast<unsigned char>(c));
    }
};
constexpr EscapeTable kEscapes;

// Appends to `out` and recurses once per nesting level. size_of mirrors this function case by
// case, so a change to the output format has to be made in both.
void dump_value(const JsonValue& v, std::string& out) {
    switch (v.kind()) {
        case JsonKind::Null:
            out.append("null", 4);
            return;
        case JsonKind::Bool:
            if (v.as_bool(false))
                out.append("true", 4);
            else
                out.append("false", 5);
            return;
        case JsonKind::Number:
            // The stored lexeme goes out unchanged, so 1.50 stays 1.50 and no precision is lost.
            out.append(v.text());
            return;
        case JsonKind::String:
            quote_json_string_to(v.text(), out);
            return;
        case JsonKind::Array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v.elements()) {
                if (!first) out.push_back(',');
                first = false;
                dump_value(e, out);
            }
            out.push_back(']');
            return;
        }
        case JsonKind::Object: {
            out.push_back('{');
            bool first = true;
            for (const auto& m : v.members()) {
                if (!first) out.push_back(',');
                first = false;
                quote_json_string_to(m.key, out);
                out.push_back(':');
                dump_value(m.value, out);
            }
            out.push_back('}');
            return;
        }
    }
}

std::size_t quoted_size(std::string_view bytes) noexcept {
    std::size_t n = bytes.size() + 2;
    for (const char ch : bytes) {
        const unsigned char e = kEscapes.e[static_cast<unsigned char>(ch)];
        if (e != 0) n += e == 'u' ? 5 : 1;
    }
    return n;
}

// Exact length of what dump_value appends, found without allocating.
std::size_t size_of(const JsonValue& v) noexcept {
    switch (v.kind()) {
        case JsonKind::Null:
            return 4;
        case JsonKind::Bool:
            return v.as_bool(false) ? 4 : 5;
        case JsonKind::Number:
            return v.text().size();
        case JsonKind::String:
            return quoted_size(v.text());
        case JsonKind::Array: {
            const auto& elements = v.elements();
            // Two brackets plus one comma fewer than there are elements; the empty case is split
            // off because size() - 1 would wrap around. [1,2,3] gives 2 + 2 + 3 = 7.
            std::size_t n = 2 + (elements.empty() ? 0 : elements.size() - 1);
            for (const auto& e : elements)
                n += size_of(e);
            return n;
        }
        case JsonKind::Object: {
            const auto& members = v.members();
            std::size_t n = 2 + (members.empty() ? 0 : members.size() - 1);
            // The extra 1 is the colon, so {"a":1} gives 2 + 3 + 1 + 1 = 7.
            for (const auto& m : members)
                n += quoted_size(m.key) + 1 + size_of(m.value);
            return n;
        }
    }
    return 0;
}

}  // namespace

std::size_t dumped_size(const JsonValue& value) noexcept {
    return size_of(value);
}

// Plain bytes are appended in runs rather than one at a time. For a"b the quote at index 1 flushes
// a, writes the escape and starts a new run at 2; the append after the loop then adds b.
void quote_json_string_to(std::string_view bytes, std::string& out) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        const unsigned char e = kEscapes.e[c];
        if (e == 0) continue;
        out.append(p + run, i - run);
        run = i + 1;
        if (e == 'u') {
            const char seq[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(seq, 6);
        } else {
            const char seq[2] = {'\\', static_cast<char>(e)};
            out.append(seq, 2);
        }
    }
    // The tail after the last escape, or the whole string when nothing was escaped.
    out.append(p + run, n - run);
    out.push_back('"');
}

std::string quote_json_string(std::string_view bytes) {
    std::string out;
    // Exact when nothing needs an escape; otherwise the string grows while it is written.
    out.reserve(bytes.size() + 2);
    quote_json_string_to(bytes, out);
    return out;
}

// Whatever `out` already holds is kept, so several values can be written into one buffer.
void dump_to(const JsonValue& value, std::string& out) {
    dump_value(value, out);
}

std::string dump(const JsonValue& value) {
    // Sized up front: one allocation instead of a chain of growing copies,
    // and no peak of old plus new buffer on large documents.
    std::string out;
    out.reserve(size_of(value));
    dump_value(value, out);
    return out;
}

}  // namespace tarvikapp
