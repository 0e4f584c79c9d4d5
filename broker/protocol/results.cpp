/*
 * Builds the result object of a tool call and passes it to rpc_result for the finished reply. The
 * structured forms carry one value twice, as dumped JSON in a text item and as structuredContent,
 * and take the failure mark from its ok member unless the caller forces it. The image form falls
 * back to the plain structured form when there is no image data.
 */
#include "broker/protocol/results.h"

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
    // A missing ok falls back to false, so a value without that member is reported as failed.
    if (!value.get("ok").as_bool(false)) result.set("isError") = true;
}

JsonValue structured_form(const JsonValue& value) {
    JsonValue result = JsonValue::object();
    result.set("content").push(text_item(dump(value)));
    result.set("structuredContent") = value;
    return result;
}

}  // namespace

std::string text_result(const JsonValue& id, const std::string& text, bool failed) {
    JsonValue result = JsonValue::object();
    result.set("content").push(text_item(text));
    if (failed) result.set("isError") = true;
    return rpc_result(id, std::move(result));
}

std::string structured_result(const JsonValue& id, const JsonValue& value) {
    JsonValue result = structured_form(value);
    mark_failed_unless_ok(result, value);
    return rpc_result(id, std::move(result));
}

std::string structured_error_result(const JsonValue& id, const JsonValue& value) {
    JsonValue result = structured_form(value);
    result.set("isError") = true;
    return rpc_result(id, std::move(result));
}

std::string structured_image_result(const JsonValue& id, const JsonValue& value) {
    const JsonValue& image = value.get("image");
    const bool has_image = image.is_object() && !image.get("data").as_string().empty();
    if (!has_image) return structured_result(id, value);

    const std::string mime = image.get("mimeType").as_string("image/png");
    JsonValue shown = value;
    JsonValue placeholder = JsonValue::object();
    placeholder.set("available") = true;
    placeholder.set("mimeType") = mime;
    // Replacing the image in the copy, before it is dumped, keeps the data out of both the text
    // item and structuredContent.
    shown.set("image") = std::move(placeholder);

    JsonValue image_item = JsonValue::object();
    image_item.set("data") = image.get("data").as_string();
    image_item.set("mimeType") = mime;
    image_item.set("type") = "image";

    JsonValue result = JsonValue::object();
    JsonValue& content = result.set("content");
    // Both items are pushed before structuredContent is added, so the content reference is not
    // used after result gains another member.
    content.push(text_item(dump(shown)));
    content.push(std::move(image_item));
    result.set("structuredContent") = std::move(shown);
    mark_failed_unless_ok(result, value);
    return rpc_result(id, std::move(result));
}

std::string passthrough_result(const JsonValue& id, const JsonValue& value) {
    // No isError is added and ok is not looked at: the value must already be a complete result.
    return rpc_result(id, value);
}

}  // namespace tarvikapp
