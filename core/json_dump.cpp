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
        default:
            return c < 0x20 ? 'u' : 0;
    }
}

struct EscapeTable {
    unsigned char e[256];
    constexpr EscapeTable() : e() {
        for (int c = 0; c < 256; ++c)
            e[c] = escape_for(static_cast<unsigned char>(c));
    }
};
constexpr EscapeTable kEscapes;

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

}  // namespace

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
    out.append(p + run, n - run);
    out.push_back('"');
}

std::string quote_json_string(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    quote_json_string_to(bytes, out);
    return out;
}

void dump_to(const JsonValue& value, std::string& out) {
    dump_value(value, out);
}

std::string dump(const JsonValue& value) {
    std::string out;
    dump_value(value, out);
    return out;
}

}  // namespace tarvikapp
