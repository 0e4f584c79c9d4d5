// The request and reply lines of a tools/call exchange, as an MCP client
// writes and reads them.
#pragma once

#include <string>

#include "core/json_value.h"
#include "core/utf.h"

namespace tarvikapp::testing {

inline std::string call_line(int id, const std::string& tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + arguments + "}}\n";
}

inline std::string text_reply(int id, const std::string& text, bool is_error) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":)" +
           quote_json_string(text) + R"(,"type":"text"}])" + (is_error ? R"(,"isError":true)" : "") + "}}";
}

// The structured form of a compact JSON value.
inline std::string structured_reply(int id, const std::string& value, bool is_error) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":)" +
           quote_json_string(value) + R"(,"type":"text"}])" + (is_error ? R"(,"isError":true)" : "") +
           R"(,"structuredContent":)" + value + "}}";
}

// Whether a client that decodes its server's output strictly (no
// replacement) can read the line: it must be well-formed UTF-8. Checked
// through the UTF-16 conversion, which replaces every malformed sequence.
inline bool decodes_strictly(const std::string& line) {
    return wide_to_utf8(utf8_to_wide(line)) == line;
}

}  // namespace tarvikapp::testing
