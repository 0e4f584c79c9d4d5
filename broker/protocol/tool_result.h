// What a tool handler answers, before it becomes a reply line. Handlers
// return one of these forms; only the dispatcher turns it into the
// JSON-RPC envelope (tool_reply), so no handler writes JSON text.
#pragma once

#include <string>

#include "core/json_value.h"

namespace tarvikapp {

class ToolResult {
public:
    enum class Form {
        Text,              // one text item; isError when `failed`
        Structured,        // the value as text and as structuredContent; isError unless ok is true
        StructuredFailed,  // the same, always marked failed
        StructuredImage,   // browser replies: value.image.data travels only as an image item
        Passthrough,       // the value is the whole result (a connector's own tool result)
    };

    static ToolResult text(std::string text, bool failed);
    static ToolResult structured(JsonValue value);
    static ToolResult structured_failed(JsonValue value);
    static ToolResult structured_image(JsonValue value);
    static ToolResult passthrough(JsonValue value);

    Form form() const { return form_; }
    // The text of a Text result.
    const std::string& text() const { return text_; }
    bool failed() const { return failed_; }
    // The value of every other form.
    const JsonValue& value() const { return value_; }
    // Moves the value out, for the one place that writes the envelope.
    JsonValue release_value() { return std::move(value_); }

private:
    ToolResult(Form form, std::string text, bool failed, JsonValue value)
        : form_(form), text_(std::move(text)), failed_(failed), value_(std::move(value)) {}

    Form form_;
    std::string text_;
    bool failed_ = false;
    JsonValue value_;
};

// The whole reply line for `result` (without its line feed).
std::string tool_reply(const JsonValue& id, ToolResult result);

}  // namespace tarvikapp
