// The one JSON document type of tarvik-broker.
//
// Numbers keep the exact text they were read with (or the decimal text of
// the 64-bit integer they were built from); there is no floating point here.
// Strings are byte strings and are never validated as UTF-8. Object members
// are kept sorted by their key bytes, so every document we write has a
// deterministic member order. Missing or mistyped items read as a shared
// null value or as the caller's default, so lookups can be chained freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarvikapp {

enum class JsonKind : std::int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct JsonMember;

// The bytes of a String or the text of a Number, as a view into the value
// (valid while the value is alive and unchanged). Converts to std::string
// where a caller keeps a copy.
class JsonText : public std::string_view {
public:
    constexpr JsonText() noexcept = default;
    constexpr JsonText(std::string_view bytes) noexcept : std::string_view(bytes) {}
    operator std::string() const { return std::string(data(), size()); }

    // Joins with std::string as text() did when it returned one.
    friend std::string operator+(std::string left, JsonText right) { return left.append(right); }
    friend std::string operator+(JsonText left, const std::string& right) { return std::string(left).append(right); }
};

// Sixteen bytes: a Number's text and a String's bytes of up to 14 bytes are
// held in place (most numbers, keys' values and short strings, so a large
// array of small values costs no allocation per element); longer text, the
// element list and the member list are held through one owned pointer.
class JsonValue {
public:
    JsonValue() noexcept : raw_{}, small_size_(0), kind_(0) {}
    JsonValue(bool b) noexcept;
    JsonValue(int v);
    JsonValue(std::int64_t v);
    JsonValue(const std::string& s);
    JsonValue(std::string_view s);
    JsonValue(const char* s);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue() { release(); }

    static JsonValue array();
    static JsonValue object();
    // A number from already validated JSON number text (used by the parser).
    static JsonValue number_from_text(std::string_view text);

    JsonKind kind() const noexcept { return static_cast<JsonKind>(kind_); }
    bool is_null() const noexcept { return kind() == JsonKind::Null; }
    bool is_bool() const noexcept { return kind() == JsonKind::Bool; }
    bool is_number() const noexcept { return kind() == JsonKind::Number; }
    bool is_string() const noexcept { return kind() == JsonKind::String; }
    bool is_array() const noexcept { return kind() == JsonKind::Array; }
    bool is_object() const noexcept { return kind() == JsonKind::Object; }

    const JsonValue& get(std::string_view key) const noexcept;
    const JsonValue& at(std::size_t index) const noexcept;
    bool contains(std::string_view key) const noexcept;
    std::size_t size() const noexcept;

    bool as_bool(bool def) const noexcept;
    std::int64_t as_int64(std::int64_t def) const noexcept;
    std::string as_string(std::string def = {}) const;
    // Bytes of a String or text of a Number; the shared empty string otherwise.
    JsonText text() const noexcept;

    // Mutable member `key`, inserted as Null when absent; a non-object
    // becomes an empty object first.
    JsonValue& set(std::string_view key);
    // Appends `value`; a non-array becomes an empty array first.
    void push(JsonValue value);
    // Removes member `key` when present; true when something was removed.
    bool erase(std::string_view key);

    const std::vector<JsonValue>& elements() const noexcept;
    const std::vector<JsonMember>& members() const noexcept;

    // Overwrites every text byte this value holds (strings, numbers and
    // member keys, all the way down) before releasing it; the value is Null
    // afterwards. For values that carried a secret.
    void wipe() noexcept;

private:
    friend class JsonParser;
    static constexpr std::size_t kSmallText = 14;
    static constexpr unsigned char kLongText = 0xFF;
    // Text longer than kSmallText: its length, then its bytes.
    struct LongText {
        std::size_t size;
        char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
        const char* bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    };

    void reset_to(JsonKind kind) noexcept;
    void release() noexcept;
    void assign_text(JsonKind kind, const char* data, std::size_t size);
    template <class T>
    T* pointer() const noexcept {
        T* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    void set_pointer(const void* p) noexcept { std::memcpy(raw_, &p, sizeof p); }
    std::vector<JsonValue>& element_list();
    std::vector<JsonMember>& member_list();

    // Inline text, or the owned pointer in the first eight bytes, or the
    // boolean in the first byte. All zero is Null.
    alignas(8) unsigned char raw_[kSmallText];
    unsigned char small_size_;  // inline text length, or kLongText
    unsigned char kind_;        // a JsonKind
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

static_assert(sizeof(JsonValue) == 16);

// The shared, immutable null value and empty string handed out by readers.
const JsonValue& json_null() noexcept;
const std::string& json_empty_string() noexcept;

// Deepest array/object nesting parse_json accepts. Deeper input fails with
// "nesting too deep" instead of exhausting the stack (the Windows main
// thread has 1 MiB).
inline constexpr int kJsonMaxDepth = 512;

// Parses one complete JSON text. On failure returns Null and sets *error to
// the message; on success clears *error.
JsonValue parse_json(std::string_view text, std::string* error = nullptr);
// The same parse for text that carries secrets: no buffer the parser frees
// or reuses still holds any of the text's strings (scratch, keys, dropped
// duplicates, the partial result of a failure). The caller wipes the text
// and, with JsonValue::wipe, the result.
JsonValue parse_json_wiping(std::string_view text, std::string* error = nullptr);

std::string dump(const JsonValue& value);
// The exact length of dump(value), for writing a value that holds a secret
// into a buffer that never has to grow (growth would leave a copy behind).
std::size_t dumped_size(const JsonValue& value) noexcept;
void dump_to(const JsonValue& value, std::string& out);
std::string quote_json_string(std::string_view bytes);
void quote_json_string_to(std::string_view bytes, std::string& out);

inline JsonText JsonValue::text() const noexcept {
    if (kind() != JsonKind::String && kind() != JsonKind::Number) return std::string_view(json_empty_string());
    if (small_size_ != kLongText) return std::string_view(reinterpret_cast<const char*>(raw_), small_size_);
    const LongText* t = pointer<LongText>();
    return std::string_view(t->bytes(), t->size);
}

}  // namespace tarvikapp
