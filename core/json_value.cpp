// JsonValue construction, access and mutation. Parsing and writing live in
// json_parse.cpp and json_dump.cpp.
#include "core/json_value.h"

#include <algorithm>
#include <limits>

namespace tarvikapp {

namespace {

// Key order is plain unsigned byte order, shorter prefix first.
bool key_less(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

std::vector<JsonMember>::const_iterator find_member(const std::vector<JsonMember>& members,
                                                    std::string_view key) noexcept {
    auto it = std::lower_bound(members.begin(), members.end(), key,
                               [](const JsonMember& m, std::string_view k) { return key_less(m.key, k); });
    if (it != members.end() && it->key == key) return it;
    return members.end();
}

}  // namespace

const JsonValue& json_null() noexcept {
    static const JsonValue null_value;
    return null_value;
}

const std::string& json_empty_string() noexcept {
    static const std::string empty;
    return empty;
}

JsonValue::JsonValue() noexcept = default;
JsonValue::JsonValue(bool b) : kind_(JsonKind::Bool), boolean_(b) {}
JsonValue::JsonValue(int v) : JsonValue(static_cast<std::int64_t>(v)) {}
JsonValue::JsonValue(std::int64_t v) : kind_(JsonKind::Number) {
    // Built by hand so that INT64_MIN needs no special case and no locale.
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    text_.assign(p, end);
}
JsonValue::JsonValue(std::string s) : kind_(JsonKind::String), text_(std::move(s)) {}
JsonValue::JsonValue(std::string_view s) : kind_(JsonKind::String), text_(s) {}
JsonValue::JsonValue(const char* s) : kind_(JsonKind::String), text_(s) {}
JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue::JsonValue(JsonValue&& other) noexcept
    : kind_(other.kind_),
      boolean_(other.boolean_),
      text_(std::move(other.text_)),
      elements_(std::move(other.elements_)),
      members_(std::move(other.members_)) {
    other.kind_ = JsonKind::Null;
    other.boolean_ = false;
}
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        // Take the other's payload first: `other` may live inside this value.
        JsonValue taken;
        taken.kind_ = other.kind_;
        taken.boolean_ = other.boolean_;
        taken.text_ = std::move(other.text_);
        taken.elements_ = std::move(other.elements_);
        taken.members_ = std::move(other.members_);
        other.kind_ = JsonKind::Null;
        other.boolean_ = false;
        kind_ = taken.kind_;
        boolean_ = taken.boolean_;
        text_ = std::move(taken.text_);
        elements_ = std::move(taken.elements_);
        members_ = std::move(taken.members_);
    }
    return *this;
}
JsonValue::~JsonValue() = default;

JsonValue JsonValue::array() {
    JsonValue v;
    v.kind_ = JsonKind::Array;
    return v;
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind_ = JsonKind::Object;
    return v;
}

JsonValue JsonValue::number_from_text(std::string text) {
    JsonValue v;
    v.kind_ = JsonKind::Number;
    v.text_ = std::move(text);
    return v;
}

void JsonValue::reset_to(JsonKind kind) {
    kind_ = kind;
    boolean_ = false;
    text_.clear();
    elements_.clear();
    members_.clear();
}

const JsonValue& JsonValue::get(std::string_view key) const noexcept {
    if (kind_ != JsonKind::Object) return json_null();
    auto it = find_member(members_, key);
    return it == members_.end() ? json_null() : it->value;
}

const JsonValue& JsonValue::at(std::size_t index) const noexcept {
    if (kind_ != JsonKind::Array || index >= elements_.size()) return json_null();
    return elements_[index];
}

bool JsonValue::contains(std::string_view key) const noexcept {
    return kind_ == JsonKind::Object && find_member(members_, key) != members_.end();
}

std::size_t JsonValue::size() const noexcept {
    switch (kind_) {
        case JsonKind::String:
            return text_.size();
        case JsonKind::Array:
            return elements_.size();
        case JsonKind::Object:
            return members_.size();
        default:
            return 0;
    }
}

bool JsonValue::as_bool(bool def) const noexcept {
    return kind_ == JsonKind::Bool ? boolean_ : def;
}

std::int64_t JsonValue::as_int64(std::int64_t def) const noexcept {
    if (kind_ != JsonKind::Number) return def;
    std::size_t i = 0;
    const bool negative = !text_.empty() && text_[0] == '-';
    if (negative) i = 1;
    if (i >= text_.size() || text_[i] < '0' || text_[i] > '9') return def;
    // Accumulate as a negative number so INT64_MIN fits.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    for (; i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; ++i) {
        const int digit = text_[i] - '0';
        if (acc < (min + digit) / 10) return def;
        acc = acc * 10 - digit;
    }
    if (negative) return acc;
    if (acc == min) return def;
    return -acc;
}

std::string JsonValue::as_string(std::string def) const {
    switch (kind_) {
        case JsonKind::Bool:
            return boolean_ ? "true" : "false";
        case JsonKind::Number:
        case JsonKind::String:
            return text_;
        default:
            return def;
    }
}

const std::string& JsonValue::text() const noexcept {
    return (kind_ == JsonKind::String || kind_ == JsonKind::Number) ? text_ : json_empty_string();
}

JsonValue& JsonValue::set(std::string_view key) {
    if (kind_ != JsonKind::Object) reset_to(JsonKind::Object);
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const JsonMember& m, std::string_view k) { return key_less(m.key, k); });
    if (it != members_.end() && it->key == key) return it->value;
    it = members_.insert(it, JsonMember{std::string(key), JsonValue()});
    return it->value;
}

void JsonValue::push(JsonValue value) {
    if (kind_ != JsonKind::Array) {
        // `value` is already our own copy, so resetting cannot invalidate it.
        reset_to(JsonKind::Array);
    }
    elements_.push_back(std::move(value));
}

bool JsonValue::erase(std::string_view key) {
    if (kind_ != JsonKind::Object) return false;
    auto it = find_member(members_, key);
    if (it == members_.end()) return false;
    members_.erase(it);
    return true;
}

// Exposed to the parser, which sorts members once per object.
bool json_key_less(std::string_view a, std::string_view b) noexcept {
    return key_less(a, b);
}

}  // namespace tarvikapp
