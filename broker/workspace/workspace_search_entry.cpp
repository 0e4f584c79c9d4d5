/*
 * Builds the JSON entry that describes the search tool and its arguments to callers. The property
 * names follow the fields of WorkspaceSearchRequest, apart from scope, which has no field there.
 */
#include "broker/protocol/schema.h"
#include "broker/workspace/workspace_search.h"

namespace tarvikapp {

JsonValue workspace_search_tool_entry(const std::string& name, const std::string& description) {
    JsonValue boolean = JsonValue::object();
    boolean.set("type") = "boolean";
    JsonValue properties = JsonValue::object();
    properties.set("case_sensitive") = boolean;
    properties.set("exclude_glob") = string_property("Optional additional exclusion");
    properties.set("file_glob") = string_property("Optional file filter such as *.cs");
    properties.set("file_types") = string_array_property("Optional extensions such as cs, cpp, or h");
    // The last number equals the default of max_results in WorkspaceSearchRequest; change the two
    // together.
    properties.set("max_results") = integer_property("Maximum returned matches", 1, 500, 100);
    properties.set("path_filter") = string_property("Optional scoped path glob or fragment");
    properties.set("query") = string_property("Text or regular expression to search for");
    properties.set("regex") = boolean;
    properties.set("scope") = string_property("Optional Project Scope root name or exact root path");
    // Only query is listed as required, in line with run_workspace_search, which refuses an empty
    // one.
    JsonValue entry = object_tool(name, description, std::move(properties), {"query"});
    read_only_annotations(entry);
    return entry;
}

}  // namespace tarvikapp
