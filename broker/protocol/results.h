// The forms a tools/call result takes. Each builder returns the whole
// reply line (without its line feed), so a tool handler returns it as is.
#pragma once

#include <string>

#include "core/json_value.h"

namespace tarvikapp {

std::string text_result(const JsonValue& id, const std::string& text, bool failed);
std::string structured_result(const JsonValue& id, const JsonValue& value);
// The structured form marked failed whatever the value's ok member says.
std::string structured_error_result(const JsonValue& id, const JsonValue& value);
// Browser replies: an image in value.image.data travels only as an image item.
std::string structured_image_result(const JsonValue& id, const JsonValue& value);
std::string passthrough_result(const JsonValue& id, const JsonValue& value);

}  // namespace tarvikapp
