// memory_relationships: the relationships operation in every workspace,
// answered as the workspaces return it.
#include "broker/memory/memory_tools.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

// Describes the tool and forwards its arguments to each workspace of the project; nothing is
// merged, so the limit goes to each workspace separately and the total can exceed it.
JsonValue memory_relationships_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("limit") = integer_property("Maximum relationships", 1, 100, 20);
    properties.set("path_or_query") = string_property("Document path or relationship query");
    return memory_tool_entry("memory_relationships",
                             "Follow local Memory supersession, work-order, changed-file, and related-document edges",
                             std::move(properties), {"project", "path_or_query"});
}

JsonValue memory_relationships(MemoryContext& context, const JsonValue& arguments, const std::string& project) {
    JsonValue params = JsonValue::object();
    params.set("limit") = static_cast<std::int64_t>(int32_argument(arguments, "limit", 20));
    params.set("path") = arguments.get("path_or_query").as_string();
    // library_call has no per-operation fallback for this name, so a bridge that does not know the
    // general library method leaves an error here.
    return run_memory_operation(context, "relationships", params, project);
}

}  // namespace tarvikapp
