/*
 * Turns a ToolResult into a JSON-RPC reply line. The factories record a form and its payload;
 * tool_reply later has result_object pick the builder for that form and wraps what it returns with
 * rpc_result. Values are moved along this path, so each builder has to read what it needs before
 * giving the value away.
 */
#include "broker/protocol/tool_result.h"

#include "broker/protocol/rpc.h"

namespace tarvikapp {

namespace {

JsonValue text_item(std::string text) {
    JsonValue item = JsonValue::object();
    item.set("text") = std::move(text);
    item.set("type") = "text";
    return item;
}

// isError is written only for failures, and only a boolean true ok succeeds.
void mark_failed_unless_ok(JsonValue& result, const JsonValue& value) {
    if (!value.get("ok").as_bool(false)) result.set("isError") = true;
}

JsonValue structured_form(JsonValue value) {
    JsonValue result = JsonValue::object();
    // The dump and the ok test both have to come before the value is moved into structuredContent.
    result.set("content").push(text_item(dump(value)));
    mark_failed_unless_ok(result, value);
    result.set("structuredContent") = std::move(value);
    return result;
}

JsonValue text_form(const std::string& text, bool failed) {
    JsonValue result = JsonValue::object();
    result.set("content").push(text_item(text));
    if (failed) result.set("isError") = true;
    return result;
}

JsonValue image_form(JsonValue value) {
    const JsonValue& image = value.get("image");
    const bool has_image = image.is_object() && !image.get("data").as_string().empty();
    // The image reference points into value and must not be used after this move.
    if (!has_image) return structured_form(std::move(value));

    const std::string mime = image.get("mimeType").as_string("image/png");
    JsonValue image_item = JsonValue::object();
    // Data and type are copied out here because the placeholder set below overwrites the image
    // they come from.
    image_item.set("data") = image.get("data").as_string();
    image_item.set("mimeType") = mime;
    image_item.set("type") = "image";

    JsonValue result = JsonValue::object();
    mark_failed_unless_ok(result, value);
    JsonValue placeholder = JsonValue::object();
    placeholder.set("available") = true;
    placeholder.set("mimeType") = mime;
    value.set("image") = std::move(placeholder);
    JsonValue& content = result.set("content");
    // Dumped after the image was replaced, so the text item shows only the placeholder, and before
    // the move that empties value.
    content.push(text_item(dump(value)));
    content.push(std::move(image_item));
    result.set("structuredContent") = std::move(value);
    return result;
}

// Takes a non-const reference because release_value moves the payload out; for forms other than
// Text, r holds no usable value afterwards.
JsonValue result_object(ToolResult& r) {
    switch (r.form()) {
        case ToolResult::Form::Text:
            return text_form(r.text(), r.failed());
        case ToolResult::Form::Structured:
            return structured_form(r.release_value());
        case ToolResult::Form::StructuredFailed: {
            JsonValue result = structured_form(r.release_value());
            // Set even if structured_form found ok true, since the form alone decides here.
            result.set("isError") = true;
            return result;
        }
        case ToolResult::Form::StructuredImage:
            return image_form(r.release_value());
        case ToolResult::Form::Passthrough:
            // Passthrough leaves the switch and returns its value below, with no content list or
            // isError added.
            break;
    }
    return r.release_value();
}

}  // namespace

ToolResult ToolResult::text(std::string text, bool failed) {
    return ToolResult(Form::Text, std::move(text), failed, JsonValue());
}

ToolResult ToolResult::structured(JsonValue value) {
    return ToolResult(Form::Structured, {}, false, std::move(value));
}

ToolResult ToolResult::structured_failed(JsonValue value) {
    // The failed flag only keeps failed() truthful for callers; result_object goes by the form and
    // reads the flag for Text alone.
    return ToolResult(Form::StructuredFailed, {}, true, std::move(value));
}

ToolResult ToolResult::structured_image(JsonValue value) {
    return ToolResult(Form::StructuredImage, {}, false, std::move(value));
}

ToolResult ToolResult::passthrough(JsonValue value) {
    return ToolResult(Form::Passthrough, {}, false, std::move(value));
}

// The result is taken by value, so a caller that passes an lvalue keeps its own copy intact.
std::string tool_reply(const JsonValue& id, ToolResult result) {
    return rpc_result(id, result_object(result));
}

}  // namespace tarvikapp
