// Strict JSON parser: one pass over the bytes with a single position index.
//
// Strings are copied byte for byte (no UTF-8 check); numbers keep their
// lexeme. Object members are appended while parsing and sorted once when
// the object closes, which keeps hostile inputs with many keys O(n log n).
// Nesting is bounded by kJsonMaxDepth so deep input fails cleanly.
//
// The wiping variant serves text that carries secrets: every buffer that
// held decoded bytes (the scratch, keys, members dropped as duplicates,
// the partial tree of a failed parse) is overwritten before it is freed or
// reused, and buffers are sized up front so that none grows and frees an
// old copy. Plain parses skip all of that.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/json_value.h"
#include "core/secure_wipe.h"
#include "core/utf.h"

namespace tarvikapp {

bool json_key_less(std::string_view a, std::string_view b) noexcept;

namespace {

inline bool is_ws(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

class JsonParser {
public:
    JsonParser(std::string_view text, bool wipe)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), wipe_(wipe) {}
    ~JsonParser() {
        if (!wipe_) return;
        secure_wipe(scratch_);
        wipe_members(0);
    }
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    JsonValue run(std::string* error) {
        JsonValue value;
        if (parse_value(value, 0)) {
            skip_ws();
            if (i_ != n_) fail("trailing data");
        }
        if (error_ != nullptr) {
            if (wipe_) value.wipe();
            if (error) *error = error_;
            return JsonValue();
        }
        if (error) error->clear();
        return value;
    }

private:
    // Wipes the pending members from `from` on (moved-from ones included:
    // a short key leaves its bytes behind in place) and drops them.
    void wipe_members(std::size_t from) noexcept {
        for (std::size_t k = from; k < pending_.size(); ++k) {
            secure_wipe(pending_[k].key);
            pending_[k].value.wipe();
        }
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(from), pending_.end());
    }

    // Wiping parses only: `s` gets room for the string that starts at i_
    // (its decoded length is at most its encoded length), so appending
    // never reallocates; an old buffer too small is wiped first.
    void reserve_string(std::string& s) {
        std::size_t k = i_ + 1;
        while (k < n_ && p_[k] != '"')
            k += p_[k] == '\\' ? 2 : 1;
        const std::size_t need = s.size() + std::min(k, n_) - (i_ + 1);
        if (s.capacity() >= need) return;
        std::string bigger;
        bigger.reserve(need);
        bigger.append(s);
        secure_wipe(s);
        s.swap(bigger);
    }

    // Wiping parses only: one more pending member without a reallocation
    // that would free moved-from short keys unwiped.
    void grow_members() {
        if (pending_.size() < pending_.capacity()) return;
        std::vector<JsonMember> bigger;
        bigger.reserve(std::max<std::size_t>(16, pending_.capacity() * 2));
        for (JsonMember& m : pending_) {
            bigger.push_back(std::move(m));
            secure_wipe(m.key);
        }
        pending_.swap(bigger);
    }

    bool fail(const char* message) {
        if (error_ == nullptr) error_ = message;
        return false;
    }

    void skip_ws() {
        while (i_ < n_ && is_ws(p_[i_]))
            ++i_;
    }

    bool literal(const char* word, std::size_t len, const char* message) {
        if (n_ - i_ < len || std::memcmp(p_ + i_, word, len) != 0) return fail(message);
        i_ += len;
        return true;
    }

    bool parse_value(JsonValue& out, int depth) {
        skip_ws();
        if (i_ >= n_) return fail("unexpected end");
        switch (p_[i_]) {
            case 'n':
                return literal("null", 4, "expected null");
            case 't':
                if (!literal("true", 4, "expected true")) return false;
                out = JsonValue(true);
                return true;
            case 'f':
                if (!literal("false", 5, "expected false")) return false;
                out = JsonValue(false);
                return true;
            case '"':
                return parse_string_value(out);
            case '[':
                return parse_array(out, depth + 1);
            case '{':
                return parse_object(out, depth + 1);
            default:
                if (p_[i_] == '-' || is_digit(p_[i_])) return parse_number(out);
                return fail("unexpected token");
        }
    }

    bool parse_number(JsonValue& out) {
        const std::size_t start = i_;
        if (p_[i_] == '-') ++i_;
        if (i_ >= n_ || !is_digit(p_[i_])) return fail("bad number");
        if (p_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < n_ && is_digit(p_[i_]))
                ++i_;
        }
        if (i_ < n_ && p_[i_] == '.') {
            ++i_;
            if (i_ >= n_ || !is_digit(p_[i_])) return fail("bad number fraction");
            while (i_ < n_ && is_digit(p_[i_]))
                ++i_;
        }
        if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
            ++i_;
            if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
            if (i_ >= n_ || !is_digit(p_[i_])) return fail("bad exponent");
            while (i_ < n_ && is_digit(p_[i_]))
                ++i_;
        }
        out.assign_text(JsonKind::Number, reinterpret_cast<const char*>(p_ + start), i_ - start);
        return true;
    }

    bool read_hex4(std::size_t at, std::uint32_t& unit) const {
        unit = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = hex_value(p_[at + k]);
            if (h < 0) return false;
            unit = unit * 16 + static_cast<std::uint32_t>(h);
        }
        return true;
    }

    // A string value: text without escapes is taken straight from the
    // input, the rest is decoded into a reused scratch buffer first.
    bool parse_string_value(JsonValue& out) {
        const std::size_t start = i_ + 1;
        std::size_t k = start;
        while (k < n_) {
            const unsigned char c = p_[k];
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++k;
        }
        if (k < n_ && p_[k] == '"') {
            out.assign_text(JsonKind::String, reinterpret_cast<const char*>(p_ + start), k - start);
            i_ = k + 1;
            return true;
        }
        scratch_.clear();
        if (wipe_) reserve_string(scratch_);
        if (!parse_string(scratch_)) return false;
        out.assign_text(JsonKind::String, scratch_.data(), scratch_.size());
        return true;
    }

    // Called with i_ on the opening quote.
    bool parse_string(std::string& out) {
        ++i_;
        for (;;) {
            // Copy the longest run of plain bytes in one go.
            const std::size_t run_start = i_;
            while (i_ < n_) {
                const unsigned char c = p_[i_];
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            if (i_ > run_start) out.append(reinterpret_cast<const char*>(p_ + run_start), i_ - run_start);
            if (i_ >= n_) return fail("unterminated string");
            const unsigned char c = p_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return fail("unescaped control");
            // Backslash.
            if (i_ + 1 >= n_) return fail("unterminated escape");
            const unsigned char e = p_[i_ + 1];
            i_ += 2;
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t unit = 0;
                    if (n_ - i_ < 4 || !read_hex4(i_, unit)) return fail("bad unicode escape");
                    i_ += 4;
                    std::uint32_t cp = unit;
                    if (unit >= 0xD800 && unit <= 0xDBFF && n_ - i_ >= 6 && p_[i_] == '\\' && p_[i_ + 1] == 'u') {
                        std::uint32_t low = 0;
                        if (!read_hex4(i_ + 2, low) || low < 0xDC00 || low > 0xDFFF) return fail("bad surrogate pair");
                        cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        i_ += 6;
                    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                        // A surrogate on its own names no character. Written
                        // as its three bytes it would later be repaired into
                        // three replacement characters; it is one ill-formed
                        // unit, so it becomes one.
                        cp = 0xFFFD;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return fail("bad escape");
            }
        }
    }

    bool parse_array(JsonValue& out, int depth) {
        if (depth > kJsonMaxDepth) return fail("nesting too deep");
        ++i_;
        out.reset_to(JsonKind::Array);
        skip_ws();
        if (i_ < n_ && p_[i_] == ']') {
            ++i_;
            return true;
        }
        auto& elements = out.element_list();
        for (;;) {
            elements.emplace_back();
            if (!parse_value(elements.back(), depth)) return false;
            skip_ws();
            if (i_ >= n_) return fail("expected comma or ]");
            if (p_[i_] == ']') {
                ++i_;
                return true;
            }
            if (p_[i_] != ',') return fail("expected comma or ]");
            ++i_;
        }
    }

    // Members gather on a stack shared by all open objects and move into a
    // list of exactly their number when the object closes (sorted there,
    // once, which keeps hostile inputs with many keys O(n log n)).
    bool parse_object(JsonValue& out, int depth) {
        if (depth > kJsonMaxDepth) return fail("nesting too deep");
        ++i_;
        out.reset_to(JsonKind::Object);
        skip_ws();
        if (i_ < n_ && p_[i_] == '}') {
            ++i_;
            return true;
        }
        const std::size_t base = pending_.size();
        bool sorted = true;
        for (;;) {
            skip_ws();
            if (i_ >= n_ || p_[i_] != '"') return fail("expected string");
            if (wipe_) grow_members();
            pending_.emplace_back();
            if (wipe_) reserve_string(pending_.back().key);
            if (!parse_string(pending_.back().key)) return false;
            const std::size_t count = pending_.size() - base;
            if (sorted && count > 1 && !json_key_less(pending_[pending_.size() - 2].key, pending_.back().key))
                sorted = false;
            skip_ws();
            if (i_ >= n_ || p_[i_] != ':') return fail("expected colon");
            ++i_;
            // Parsed aside: nested objects grow the stack and may move it.
            JsonValue value;
            if (!parse_value(value, depth)) {
                if (wipe_) value.wipe();
                return false;
            }
            pending_.back().value = std::move(value);
            skip_ws();
            if (i_ >= n_) return fail("expected comma or }");
            if (p_[i_] == '}') {
                ++i_;
                break;
            }
            if (p_[i_] != ',') return fail("expected comma or }");
            ++i_;
        }
        const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(base);
        std::size_t kept = pending_.size() - base;
        if (!sorted) {
            // Stable, so among equal keys the last one read ends up last: keep it.
            std::stable_sort(first, pending_.end(),
                             [](const JsonMember& a, const JsonMember& b) { return json_key_less(a.key, b.key); });
            std::size_t w = base;
            for (std::size_t r = base; r < pending_.size(); ++r) {
                if (r + 1 < pending_.size() && pending_[r + 1].key == pending_[r].key) {
                    if (wipe_) {  // the earlier duplicate is dropped
                        secure_wipe(pending_[r].key);
                        pending_[r].value.wipe();
                    }
                    continue;
                }
                if (w != r) pending_[w] = std::move(pending_[r]);
                ++w;
            }
            kept = w - base;
        }
        auto& members = out.member_list();
        members.reserve(kept);
        std::move(first, first + static_cast<std::ptrdiff_t>(kept), std::back_inserter(members));
        if (wipe_)
            wipe_members(base);
        else
            pending_.erase(first, pending_.end());
        return true;
    }

    const unsigned char* p_;
    std::size_t n_;
    std::size_t i_ = 0;
    const bool wipe_;
    const char* error_ = nullptr;
    std::string scratch_;              // decoded text of strings with escapes
    std::vector<JsonMember> pending_;  // members of the objects still open
};

JsonValue parse_json(std::string_view text, std::string* error) {
    return JsonParser(text, false).run(error);
}

JsonValue parse_json_wiping(std::string_view text, std::string* error) {
    return JsonParser(text, true).run(error);
}

}  // namespace tarvikapp
