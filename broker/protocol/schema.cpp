/*
 * Builds the JSON description of a tool: property builders make the schemas of single arguments,
 * and object_tool wraps them with a name and description into an entry. The annotation functions
 * then add behaviour hints to that finished entry. Nothing here checks arguments against a schema.
 */
#include "broker/protocol/schema.h"

namespace tarvikapp {

// The numbers are written as given and not compared, so the caller must keep the default between
// minimum and maximum.
JsonValue integer_property(const std::string& description, std::int32_t minimum, std::int32_t maximum,
                           std::int32_t default_value) {
    JsonValue p = JsonValue::object();
    p.set("default") = static_cast<std::int64_t>(default_value);
    p.set("description") = description;
    p.set("maximum") = static_cast<std::int64_t>(maximum);
    p.set("minimum") = static_cast<std::int64_t>(minimum);
    p.set("type") = "integer";
    return p;
}

JsonValue string_property(const std::string& description) {
    JsonValue p = JsonValue::object();
    p.set("description") = description;
    p.set("type") = "string";
    return p;
}

JsonValue string_array_property(const std::string& description) {
    JsonValue p = JsonValue::object();
    p.set("description") = description;
    p.set("items").set("type") = "string";
    p.set("type") = "array";
    return p;
}

namespace {

void set_annotations(JsonValue& entry, bool read_only, bool idempotent, bool open_world) {
    JsonValue a = JsonValue::object();
    // Shared by both kinds of tool, so an entry for a destructive tool cannot be made through
    // these helpers.
    a.set("destructiveHint") = false;
    a.set("idempotentHint") = idempotent;
    a.set("openWorldHint") = open_world;
    a.set("readOnlyHint") = read_only;
    entry.set("annotations") = std::move(a);
}

}  // namespace

void read_only_annotations(JsonValue& entry) {
    set_annotations(entry, true, true, false);
}

void open_world_annotations(JsonValue& entry) {
    set_annotations(entry, false, false, true);
}

JsonValue object_tool(const std::string& name, const std::string& description, JsonValue properties,
                      const std::vector<std::string>& required) {
    JsonValue schema = JsonValue::object();
    // Declares arguments outside the listed properties invalid.
    schema.set("additionalProperties") = false;
    // Anything but an object, such as a default JsonValue for a tool without arguments, becomes an
    // empty properties object.
    schema.set("properties") = properties.is_object() ? std::move(properties) : JsonValue::object();
    // With nothing required, the member is left out instead of being written as an empty list.
    if (!required.empty()) {
        JsonValue& list = schema.set("required");
        for (const auto& r : required)
            list.push(r);
    }
    schema.set("type") = "object";
    JsonValue entry = JsonValue::object();
    entry.set("description") = description;
    entry.set("inputSchema") = std::move(schema);
    entry.set("name") = name;
    return entry;
}

}  // namespace tarvikapp
