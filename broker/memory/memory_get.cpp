// memory_get: the get operation in every workspace; the first document
// that comes back as an object is the answer's document.
#include "broker/memory/memory_tools.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

JsonValue memory_get_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("path") = string_property("Document path returned by another Memory tool");
    return memory_tool_entry("memory_get", "Read one project-scoped local Tarvik Memory document body",
                             std::move(properties), {"project", "path"});
}

JsonValue memory_get(MemoryContext& context, const JsonValue& arguments, const std::string& project) {
    JsonValue params = JsonValue::object();
    params.set("path") = arguments.get("path").as_string();
    JsonValue answer = run_memory_operation(context, "get", params, project);
    for (const JsonValue& item : answer.get("workspaces").elements()) {
        const JsonValue& document = item.get("result").get("document");
        if (document.is_object()) {
            JsonValue copy = document;
            answer.set("document") = std::move(copy);
            break;
        }
    }
    return answer;
}

}  // namespace tarvikapp
