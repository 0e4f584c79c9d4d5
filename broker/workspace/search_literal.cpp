#include "broker/workspace/search_literal.h"

#include <optional>

namespace tarvikapp {

namespace {

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class LiteralReader {
public:
    explicit LiteralReader(std::string_view pattern) : p_(pattern) {}

    std::string run() {
        while (i_ < p_.size()) {
            if (!atom()) return {};
        }
        end_run();
        return best_;
    }

private:
    // Reads one atom and its quantifier; false when the pattern holds
    // something that rules out a literal altogether.
    bool atom() {
        const char c = p_[i_];
        switch (c) {
            case '|':
                return false;
            case '(':
                if (!skip_group()) return false;
                return opaque();
            case '[':
                if (!skip_class()) return false;
                return opaque();
            case '.':
            case '^':
            case '$':
            case ']':
            case '}':
                ++i_;
                return opaque();
            case '*':
            case '+':
            case '?':
            case '{':
            case ')':
                return false;  // a quantifier or ')' with nothing before it
            case '\n':
                ++i_;
                return opaque();  // a line never holds one
            case '\\': {
                if (i_ + 1 >= p_.size()) return false;
                const char e = p_[i_ + 1];
                i_ += 2;
                // Escaped syntax characters are themselves. Of the
                // letters, only the classes, word anchors and control
                // characters that stand alone are read; every other escape
                // (references, code points, quoting, properties, octal)
                // may take arguments that would read as literal text.
                if (static_cast<unsigned char>(e) >= 0x80) return false;
                if (is_alnum(e)) return std::string_view("dDwWsSbBnrtfv").find(e) != std::string_view::npos && opaque();
                // Some punctuation escapes are anchors here (\< and \> word
                // edges, \` and \' the ends of the text): only the
                // characters that are special in the syntax itself read as
                // themselves.
                if (std::string_view("\\.*+?()[]{}|^$/-").find(e) == std::string_view::npos) return opaque();
                return literal(e);
            }
            default:
                ++i_;
                return literal(c);
        }
    }

    // Something that matches no fixed text: it ends the run.
    bool opaque() {
        end_run();
        return quantifier().has_value();
    }

    bool literal(char c) {
        run_ += c;
        const auto q = quantifier();
        if (!q) return false;
        if (*q == Repeat::Once) return true;
        if (*q == Repeat::Optional) run_.pop_back();
        end_run();  // repeated: what follows need not be next to it
        return true;
    }

    enum class Repeat { Once, Optional, AtLeastOnce };

    // The quantifier after an atom, with a lazy or possessive suffix; none
    // when it cannot be read.
    std::optional<Repeat> quantifier() {
        if (i_ >= p_.size()) return Repeat::Once;
        Repeat r;
        switch (p_[i_]) {
            case '*':
            case '?':
                r = Repeat::Optional;
                ++i_;
                break;
            case '+':
                r = Repeat::AtLeastOnce;
                ++i_;
                break;
            case '{': {
                std::size_t j = i_ + 1;
                std::size_t digits = 0;
                bool zero = true;
                while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
                    zero = zero && p_[j] == '0';
                    ++j;
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
                while (j < p_.size() && p_[j] != '}') {
                    if (p_[j] != ',' && !(p_[j] >= '0' && p_[j] <= '9')) return std::nullopt;
                    ++j;
                }
                if (j >= p_.size()) return std::nullopt;
                i_ = j + 1;
                r = zero ? Repeat::Optional : Repeat::AtLeastOnce;
                break;
            }
            default:
                return Repeat::Once;
        }
        if (i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '+')) ++i_;
        return r;
    }

    // From '(' to its ')'. Plain, non-capturing, named and look-around
    // groups are skipped whole; an inline option or comment changes how
    // the rest reads, so it rules out a literal.
    bool skip_group() {
        if (i_ + 1 < p_.size() && p_[i_ + 1] == '?') {
            if (i_ + 2 >= p_.size()) return false;
            const char k = p_[i_ + 2];
            if (k != ':' && k != '=' && k != '!' && k != '<' && k != '>') return false;
        }
        int depth = 0;
        while (i_ < p_.size()) {
            const char c = p_[i_];
            if (c == '\\') {
                i_ += 2;
                continue;
            }
            if (c == '[') {
                if (!skip_class()) return false;
                continue;
            }
            if (c == '(') {
                if (i_ + 2 < p_.size() && p_[i_ + 1] == '?') {
                    const char k = p_[i_ + 2];
                    if (k != ':' && k != '=' && k != '!' && k != '<' && k != '>') return false;
                }
                ++depth;
            } else if (c == ')') {
                --depth;
                if (depth == 0) {
                    ++i_;
                    return true;
                }
            }
            ++i_;
        }
        return false;
    }

    // From '[' to the ']' that closes the class ("[]a]" and "[^]a]" hold a
    // ']'; "[[:alpha:]]" holds a nested bracket).
    bool skip_class() {
        ++i_;
        if (i_ < p_.size() && p_[i_] == '^') ++i_;
        if (i_ < p_.size() && p_[i_] == ']') ++i_;
        while (i_ < p_.size()) {
            const char c = p_[i_];
            if (c == '\\') {
                i_ += 2;
                continue;
            }
            if (c == '[' && i_ + 1 < p_.size() && (p_[i_ + 1] == ':' || p_[i_ + 1] == '.' || p_[i_ + 1] == '=')) {
                const char kind = p_[i_ + 1];
                std::size_t j = i_ + 2;
                while (j + 1 < p_.size() && !(p_[j] == kind && p_[j + 1] == ']'))
                    ++j;
                if (j + 1 >= p_.size()) return false;
                i_ = j + 2;
                continue;
            }
            ++i_;
            if (c == ']') return true;
        }
        return false;
    }

    void end_run() {
        if (run_.size() > best_.size()) best_ = run_;
        run_.clear();
    }

    std::string_view p_;
    std::size_t i_ = 0;
    std::string run_;
    std::string best_;
};

}  // namespace

std::string required_literal(std::string_view pattern) {
    return LiteralReader(pattern).run();
}

}  // namespace tarvikapp
