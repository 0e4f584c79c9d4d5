// The request and reply lines of a tools/call exchange, as an MCP client
// writes and reads them.
#pragma once

#include <string>

#include "core/json_value.h"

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

}  // namespace tarvikapp::testing
