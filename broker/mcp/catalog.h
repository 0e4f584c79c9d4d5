// The tools/list catalogue and the schema builders every tool entry uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broker/core/json_value.h"

namespace tarvikapp {

JsonValue integer_property(const std::string& description, std::int32_t minimum, std::int32_t maximum,
                           std::int32_t default_value);
JsonValue string_property(const std::string& description);
JsonValue string_array_property(const std::string& description);
void read_only_annotations(JsonValue& entry);
JsonValue object_tool(const std::string& name, const std::string& description, JsonValue properties,
                      const std::vector<std::string>& required);

// Whether TARVIK_WORKSPACE_ONLY asks for the short catalogue (read anew).
bool workspace_only_mode();

// The entries in catalogue order, built anew for every request.
JsonValue build_tool_list();

}  // namespace tarvikapp
