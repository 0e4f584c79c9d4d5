// The schema builders every tool entry of tools/list is made from. Each
// tool folder builds its own entry with these; the server only orders them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_value.h"

namespace tarvikapp {

JsonValue integer_property(const std::string& description, std::int32_t minimum, std::int32_t maximum,
                           std::int32_t default_value);
JsonValue string_property(const std::string& description);
JsonValue string_array_property(const std::string& description);
void read_only_annotations(JsonValue& entry);
// Tools that act on something outside the user's machine (a browser tab, a
// connector): not read-only, not idempotent, open world.
void open_world_annotations(JsonValue& entry);
JsonValue object_tool(const std::string& name, const std::string& description, JsonValue properties,
                      const std::vector<std::string>& required);

}  // namespace tarvikapp
