// parse_json on arbitrary bytes: never crashes, fails with a known message
// and a Null value, and whatever it accepts survives a dump and re-parse
// unchanged (the writer's output is itself valid input that means the same).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_value.h"

using namespace tarvikapp;

namespace {

bool known_message(const std::string& m) {
    static const char* const kMessages[] = {
        "unexpected end", "unexpected token",    "expected null",       "expected true",
        "expected false", "expected string",     "unterminated string", "unterminated escape",
        "bad escape",     "bad unicode escape",  "bad surrogate pair",  "unescaped control",
        "bad number",     "bad number fraction", "bad exponent",        "expected comma or ]",
        "expected colon", "expected comma or }", "trailing data",       "nesting too deep",
    };
    for (const char* k : kMessages)
        if (m == k) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error = "not set";
    const JsonValue value = parse_json(text, &error);
    if (!error.empty()) {
        if (!known_message(error) || !value.is_null()) std::abort();
        return 0;
    }
    const std::string once = dump(value);
    std::string again_error = "not set";
    const JsonValue again = parse_json(once, &again_error);
    if (!again_error.empty() || dump(again) != once) std::abort();
    // A copy is a deep, equal copy.
    const JsonValue copy = value;
    if (dump(copy) != once) std::abort();
    return 0;
}
