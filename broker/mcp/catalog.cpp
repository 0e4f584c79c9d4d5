/*
 * Assembles the tool list from entries built by each tool's own code, and offers small builders
 * that those entries share. Each builder returns a fresh value, apart from read_only_annotations,
 * which changes the entry it is given. The environment decides on each build whether the SSH tool
 * is listed.
 */
#include "broker/mcp/catalog.h"

#include "broker/bridge/query_tools.h"
#include "broker/workspace/find_files.h"
#include "broker/workspace/read_file.h"
#include "broker/workspace/workspace_search.h"
#include "tarvik/platform/env.h"

namespace tarvikapp {

// The numbers are only advertised to the client. Callers must keep minimum <= default <= maximum
// themselves, as nothing here compares them.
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

// Meant for tools that change nothing and may be repeated freely, since clients may rely on these
// hints. Annotations already on the entry are replaced.
void read_only_annotations(JsonValue& entry) {
    JsonValue a = JsonValue::object();
    a.set("destructiveHint") = false;
    a.set("idempotentHint") = true;
    a.set("openWorldHint") = false;
    a.set("readOnlyHint") = true;
    entry.set("annotations") = std::move(a);
}

JsonValue object_tool(const std::string& name, const std::string& description, JsonValue properties,
                      const std::vector<std::string>& required) {
    JsonValue schema = JsonValue::object();
    schema.set("additionalProperties") = false;
    // A tool without parameters can pass a null value: anything but an object becomes {}, which
    // together with additionalProperties false admits no keys.
    schema.set("properties") = properties.is_object() ? std::move(properties) : JsonValue::object();
    // With nothing required the key is left out entirely, instead of being written as an empty
    // array.
    if (!required.empty()) {
        JsonValue& list = schema.set("required");
        for (const auto& r : required) list.push(r);
    }
    schema.set("type") = "object";
    JsonValue entry = JsonValue::object();
    entry.set("description") = description;
    entry.set("inputSchema") = std::move(schema);
    entry.set("name") = name;
    return entry;
}

bool workspace_only_mode() {
    const std::string v = platform::env_fixed("TARVIK_WORKSPACE_ONLY", 8);
    // Only the first character counts: "1" and "10" turn the mode on, while "0", "true" and an
    // empty value leave it off.
    return !v.empty() && v[0] == '1';
}

JsonValue build_tool_list() {
    JsonValue tools = JsonValue::array();
    // Entries are added here, in catalogue order, as their tools land.
    const bool workspace_only = workspace_only_mode();
    // Listed in every mode:
    tools.push(workspace_search_tool_entry("workspace_search",
                                           "Search current Project Scope source files with bounded structured results"));
    tools.push(
        find_files_tool_entry("workspace_find_files", "Find files in current Project Scope without shell traversal"));
    tools.push(
        read_file_tool_entry("workspace_read_file", "Read an exact current file or line range within Project Scope"));
    // Stays listed in workspace-only mode too, so the short list has four entries and the full one
    // five.
    tools.push(tarvik_query_entry());
    // Left out in workspace-only mode:
    if (!workspace_only) {
        tools.push(tarvik_ssh_entry());
    }
    return tools;
}

}  // namespace tarvikapp
