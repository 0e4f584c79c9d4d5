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
#include <string>
#include <string_view>
#include <vector>

namespace tarvikapp {

enum class JsonKind : std::int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct JsonMember;

class JsonValue {
public:
    JsonValue() noexcept;
    JsonValue(bool b);
    JsonValue(int v);
    JsonValue(std::int64_t v);
    JsonValue(std::string s);
    JsonValue(std::string_view s);
    JsonValue(const char* s);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    static JsonValue array();
    static JsonValue object();
    // A number from already validated JSON number text (used by the parser).
    static JsonValue number_from_text(std::string text);

    JsonKind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == JsonKind::Null; }
    bool is_bool() const noexcept { return kind_ == JsonKind::Bool; }
    bool is_number() const noexcept { return kind_ == JsonKind::Number; }
    bool is_string() const noexcept { return kind_ == JsonKind::String; }
    bool is_array() const noexcept { return kind_ == JsonKind::Array; }
    bool is_object() const noexcept { return kind_ == JsonKind::Object; }

    const JsonValue& get(std::string_view key) const noexcept;
    const JsonValue& at(std::size_t index) const noexcept;
    bool contains(std::string_view key) const noexcept;
    std::size_t size() const noexcept;

    bool as_bool(bool def) const noexcept;
    std::int64_t as_int64(std::int64_t def) const noexcept;
    std::string as_string(std::string def = {}) const;
    // Bytes of a String or text of a Number; the shared empty string otherwise.
    const std::string& text() const noexcept;

    // Mutable member `key`, inserted as Null when absent; a non-object
    // becomes an empty object first.
    JsonValue& set(std::string_view key);
    // Appends `value`; a non-array becomes an empty array first.
    void push(JsonValue value);
    // Removes member `key` when present; true when something was removed.
    bool erase(std::string_view key);

    const std::vector<JsonValue>& elements() const noexcept { return elements_; }
    const std::vector<JsonMember>& members() const noexcept { return members_; }

private:
    friend class JsonParser;
    void reset_to(JsonKind kind);

    JsonKind kind_ = JsonKind::Null;
    bool boolean_ = false;
    std::string text_;  // Number text or String bytes
    std::vector<JsonValue> elements_;
    std::vector<JsonMember> members_;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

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

std::string dump(const JsonValue& value);
void dump_to(const JsonValue& value, std::string& out);
std::string quote_json_string(std::string_view bytes);
void quote_json_string_to(std::string_view bytes, std::string& out);

}  // namespace tarvikapp
