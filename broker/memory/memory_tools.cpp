// What the four Memory tools share: the catalogue shape, the project
// lookup in the Project Scope, and the context that owns the bridge for
// the length of one call.
#include "broker/memory/memory_tools.h"

#include "broker/protocol/schema.h"

namespace tarvikapp {

JsonValue memory_tool_entry(const std::string& name, const std::string& description, JsonValue properties,
                            std::vector<std::string> required) {
    properties.set("project") = string_property("Exact open Project Scope folder name");
    JsonValue entry = object_tool(name, description, std::move(properties), required);
    read_only_annotations(entry);
    return entry;
}

JsonValue run_memory_tool(MemoryOperation operation, const JsonValue& arguments, const ProjectScope& scope,
                          const BridgeSearch& search) {
    const std::string project = arguments.get("project").as_string();
    std::vector<MemoryWorkspace> found;
    // An empty project names no folder, although a root ending in a
    // separator has an empty name.
    if (project.empty() || !find_memory_workspaces(*search.host, scope, project, found)) {
        JsonValue answer = JsonValue::object();
        answer.set("message") = "Memory project is not in current Project Scope";
        answer.set("ok") = false;
        return answer;
    }
    MemoryContext context(search);
    context.set_workspaces(std::move(found));
    return operation(context, arguments, project);
}

}  // namespace tarvikapp
