// JsonValue construction, access and mutation. Parsing and writing live in
// json_parse.cpp and json_dump.cpp.
#include "core/json_value.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/secure_wipe.h"

namespace tarvikapp {

namespace {

// Key order is plain unsigned byte order, shorter prefix first.
bool key_less(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Plain char may be signed, which would sort bytes from 0x80 up before ASCII.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

// Binary search, so it relies on members being sorted by key_less with no duplicate keys. set()
// and the parser both keep that order.
std::vector<JsonMember>::const_iterator find_member(const std::vector<JsonMember>& members,
                                                    std::string_view key) noexcept {
    auto it = std::lower_bound(members.begin(), members.end(), key,
                               [](const JsonMember& m, std::string_view k) { return key_less(m.key, k); });
    if (it != members.end() && it->key == key) return it;
    return members.end();
}

}  // namespace

// One shared Null that get() and at() return by reference for anything absent. This lets lookups
// be chained, as in v.get("a").get("b"), without a check at each step.
const JsonValue& json_null() noexcept {
    static const JsonValue null_value;
    return null_value;
}

const std::string& json_empty_string() noexcept {
    static const std::string empty;
    return empty;
}

namespace {

// Stands in for the list of an empty or wrong-kind value, so readers can loop without a null
// check.
const std::vector<JsonValue>& no_elements() noexcept {
    static const std::vector<JsonValue> empty;
    return empty;
}

const std::vector<JsonMember>& no_members() noexcept {
    static const std::vector<JsonMember> empty;
    return empty;
}

}  // namespace

JsonValue::JsonValue(bool b) noexcept : JsonValue() {
    kind_ = static_cast<unsigned char>(JsonKind::Bool);
    raw_[0] = b ? 1 : 0;
}
JsonValue::JsonValue(int v) : JsonValue(static_cast<std::int64_t>(v)) {}
JsonValue::JsonValue(std::int64_t v) : JsonValue() {
    // Built by hand so that INT64_MIN needs no special case and no locale.
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    // Negating in unsigned arithmetic is defined for every input: INT64_MIN becomes 2^63, which
    // its signed type could not hold.
    std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    // Digits are written from the end of the buffer backwards; -42 puts down 2, then 4, then the
    // sign. The body runs at least once so that 0 yields "0". The longest result is 20 characters,
    // which fits in 24.
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    assign_text(JsonKind::Number, p, static_cast<std::size_t>(end - p));
}
JsonValue::JsonValue(const std::string& s) : JsonValue() {
    assign_text(JsonKind::String, s.data(), s.size());
}
JsonValue::JsonValue(std::string_view s) : JsonValue() {
    assign_text(JsonKind::String, s.data(), s.size());
}
JsonValue::JsonValue(const char* s) : JsonValue(std::string_view(s)) {}

JsonValue::JsonValue(const JsonValue& other) : JsonValue() {
    switch (other.kind()) {
        case JsonKind::Number:
        case JsonKind::String: {
            const JsonText t = other.text();
            assign_text(other.kind(), t.data(), t.size());
            return;
        }
        case JsonKind::Array:
            // A container without a list is an empty one, and the copy stays without a list too.
            // kind_ is set only after the allocation, so if copying throws, this value is still
            // Null and owns nothing.
            if (const auto* list = other.pointer<std::vector<JsonValue>>()) {
                set_pointer(new std::vector<JsonValue>(*list));
            }
            kind_ = other.kind_;
            return;
        case JsonKind::Object:
            if (const auto* list = other.pointer<std::vector<JsonMember>>()) {
                set_pointer(new std::vector<JsonMember>(*list));
            }
            kind_ = other.kind_;
            return;
        // Null and Bool own no memory, so their bytes are the whole value.
        default:
            std::memcpy(static_cast<void*>(this), &other, sizeof *this);
            return;
    }
}

// Ownership travels with the raw bytes, so the source has to be cleared or both values would free
// the same block.
JsonValue::JsonValue(JsonValue&& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    // All zero is Null; it also leaves no copy of inline text behind.
    std::memset(static_cast<void*>(&other), 0, sizeof other);
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        // Copying first means a failed allocation leaves this value untouched, and `other` may be
        // a part of this value that the move then frees.
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        // Take the other's payload first: `other` may live inside this value.
        JsonValue taken(std::move(other));
        release();
        std::memcpy(static_cast<void*>(this), &taken, sizeof *this);
        // Both objects hold the same pointer at this point; clearing `taken` leaves its destructor
        // nothing to free.
        std::memset(static_cast<void*>(&taken), 0, sizeof taken);
    }
    return *this;
}

// Frees what the value owns but leaves the kind and pointer bytes stale. Each caller must
// overwrite them right after, as reset_to, the move assignment and wipe do, or the memory would be
// freed twice.
void JsonValue::release() noexcept {
    switch (kind()) {
        case JsonKind::Number:
        case JsonKind::String:
            // Pairs with the raw ::operator new in assign_text. Shorter text lives inside the
            // value and needs no freeing.
            if (small_size_ == kLongText) ::operator delete(pointer<LongText>());
            break;
        case JsonKind::Array:
            delete pointer<std::vector<JsonValue>>();
            break;
        case JsonKind::Object:
            delete pointer<std::vector<JsonMember>>();
            break;
        default:
            break;
    }
}

// Drops the old content and leaves an empty value of the given kind; a container gets no list yet.
void JsonValue::reset_to(JsonKind kind) noexcept {
    release();
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    kind_ = static_cast<unsigned char>(kind);
}

// Expects a Null value (nothing owned).
void JsonValue::assign_text(JsonKind kind, const char* data, std::size_t size) {
    // small_size_ holds the length of inline text, or the marker kLongText when the text sits in a
    // heap block.
    if (size <= kSmallText) {
        if (size != 0) std::memcpy(raw_, data, size);
        small_size_ = static_cast<unsigned char>(size);
    } else {
        // Header and bytes share one block, so long text costs a single allocation. If it throws,
        // kind_ has not been set and the value is still Null.
        void* block = ::operator new(sizeof(LongText) + size);
        LongText* t = new (block) LongText{size};
        std::memcpy(t->bytes(), data, size);
        set_pointer(t);
        small_size_ = kLongText;
    }
    kind_ = static_cast<unsigned char>(kind);
}

// No list is allocated for an empty array; element_list makes one when the first element arrives.
JsonValue JsonValue::array() {
    JsonValue v;
    v.kind_ = static_cast<unsigned char>(JsonKind::Array);
    return v;
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind_ = static_cast<unsigned char>(JsonKind::Object);
    return v;
}

// The text is stored without a check, so the caller must pass a valid JSON number: dump writes it
// out as it stands.
JsonValue JsonValue::number_from_text(std::string_view text) {
    JsonValue v;
    v.assign_text(JsonKind::Number, text.data(), text.size());
    return v;
}

// Both a wrong kind and a list not yet made end in the shared empty list. The kind is tested first
// because in other kinds the same bytes may be inline text rather than a pointer.
const std::vector<JsonValue>& JsonValue::elements() const noexcept {
    const auto* list = kind() == JsonKind::Array ? pointer<std::vector<JsonValue>>() : nullptr;
    return list != nullptr ? *list : no_elements();
}

const std::vector<JsonMember>& JsonValue::members() const noexcept {
    const auto* list = kind() == JsonKind::Object ? pointer<std::vector<JsonMember>>() : nullptr;
    return list != nullptr ? *list : no_members();
}

// An Array's own list, made on first use.
std::vector<JsonValue>& JsonValue::element_list() {
    auto* list = pointer<std::vector<JsonValue>>();
    if (list == nullptr) {
        list = new std::vector<JsonValue>();
        set_pointer(list);
    }
    return *list;
}

// Valid only on an Object, since the kind is not checked here. Code that appends to the list
// directly, like the parser, must leave the keys sorted and unique or find_member will miss them.
std::vector<JsonMember>& JsonValue::member_list() {
    auto* list = pointer<std::vector<JsonMember>>();
    if (list == nullptr) {
        list = new std::vector<JsonMember>();
        set_pointer(list);
    }
    return *list;
}

// Never fails: a missing key and a value that is no object both give the shared Null. Use
// contains() to tell a missing key from one whose value is null.
const JsonValue& JsonValue::get(std::string_view key) const noexcept {
    if (kind() != JsonKind::Object) return json_null();
    const auto& list = members();
    auto it = find_member(list, key);
    return it == list.end() ? json_null() : it->value;
}

const JsonValue& JsonValue::at(std::size_t index) const noexcept {
    const auto& list = elements();
    if (index >= list.size()) return json_null();
    return list[index];
}

bool JsonValue::contains(std::string_view key) const noexcept {
    const auto& list = members();
    return find_member(list, key) != list.end();
}

// For a string this counts bytes, not characters; numbers, booleans and null give 0.
std::size_t JsonValue::size() const noexcept {
    switch (kind()) {
        case JsonKind::String:
            return text().size();
        case JsonKind::Array:
            return elements().size();
        case JsonKind::Object:
            return members().size();
        default:
            return 0;
    }
}

bool JsonValue::as_bool(bool def) const noexcept {
    return kind() == JsonKind::Bool ? raw_[0] != 0 : def;
}

// Reads the leading integer digits and ignores a fraction or exponent, so 12.9 gives 12. Other
// kinds, text without a leading digit and values out of range give `def`.
std::int64_t JsonValue::as_int64(std::int64_t def) const noexcept {
    if (kind() != JsonKind::Number) return def;
    const JsonText text_ = text();
    std::size_t i = 0;
    const bool negative = !text_.empty() && text_[0] == '-';
    if (negative) i = 1;
    if (i >= text_.size() || text_[i] < '0' || text_[i] > '9') return def;
    // Accumulate as a negative number so INT64_MIN fits.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    for (; i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; ++i) {
        const int digit = text_[i] - '0';
        // Tests before multiplying, as signed overflow is undefined. With acc at
        // -922337203685477580, a digit 8 passes and lands exactly on INT64_MIN, while a digit 9
        // moves the limit to -922337203685477579 and is refused.
        if (acc < (min + digit) / 10) return def;
        acc = acc * 10 - digit;
    }
    if (negative) return acc;
    // The magnitude 2^63 fits only with a minus sign, so 9223372036854775808 gives `def`.
    if (acc == min) return def;
    return -acc;
}

// Numbers come back as their stored lexeme; null, arrays and objects give `def`.
std::string JsonValue::as_string(std::string def) const {
    switch (kind()) {
        case JsonKind::Bool:
            return as_bool(false) ? "true" : "false";
        case JsonKind::Number:
        case JsonKind::String:
            return std::string(text());
        default:
            return def;
    }
}

// Finds or creates the member and returns its value for assignment. A value of another kind loses
// its content and becomes an object first. The reference holds only until the next insertion or
// removal in this object, which may move the members.
JsonValue& JsonValue::set(std::string_view key) {
    if (kind() != JsonKind::Object) reset_to(JsonKind::Object);
    auto& list = member_list();
    auto it = std::lower_bound(list.begin(), list.end(), key,
                               [](const JsonMember& m, std::string_view k) { return key_less(m.key, k); });
    if (it != list.end() && it->key == key) return it->value;
    // Inserting at the lower bound keeps the keys sorted, whatever order they are set in.
    it = list.insert(it, JsonMember{std::string(key), JsonValue()});
    return it->value;
}

void JsonValue::push(JsonValue value) {
    if (kind() != JsonKind::Array) {
        // `value` is already our own copy, so resetting cannot invalidate it.
        reset_to(JsonKind::Array);
    }
    element_list().push_back(std::move(value));
}

// Removing a member keeps the order of the others, so the list needs no new sort.
bool JsonValue::erase(std::string_view key) {
    if (kind() != JsonKind::Object) return false;
    auto& list = member_list();
    auto it = find_member(list, key);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Overwrites the text and keys in heap memory before release() frees them; afterwards they could
// no longer be reached. Containers are wiped recursively.
void JsonValue::wipe() noexcept {
    switch (kind()) {
        case JsonKind::Number:
        case JsonKind::String:
            if (small_size_ == kLongText) {
                LongText* t = pointer<LongText>();
                secure_wipe(t->bytes(), t->size);
            }
            break;
        case JsonKind::Array:
            if (auto* list = pointer<std::vector<JsonValue>>()) {
                for (JsonValue& e : *list)
                    e.wipe();
            }
            break;
        case JsonKind::Object:
            if (auto* list = pointer<std::vector<JsonMember>>()) {
                for (JsonMember& m : *list) {
                    secure_wipe(m.key);
                    m.value.wipe();
                }
            }
            break;
        default:
            break;
    }
    release();
    // Covers text stored inline, which the switch above leaves alone, and the stale pointer that
    // release() left.
    secure_wipe(this, sizeof *this);
}

// Exposed to the parser, which sorts members once per object.
bool json_key_less(std::string_view a, std::string_view b) noexcept {
    // Sorting and lookup must use the same order, or binary search would miss keys of parsed
    // objects.
    return key_less(a, b);
}

}  // namespace tarvikapp
