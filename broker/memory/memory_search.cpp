// memory_search: the search operation in every workspace, hits merged in
// workspace order.
#include <set>

#include "broker/memory/memory_tools.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

// Describes the tool, then sends the query to each workspace of the project; the limit is not part
// of that request and takes effect only while the hits are merged.
JsonValue memory_search_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("limit") = integer_property("Maximum results", 1, 100, 20);
    properties.set("query") = string_property("Historical decision, work-order, changed-file, or continuity query");
    return memory_tool_entry("memory_search",
                             "Search project-scoped local Tarvik Memory, including archived db_only documents",
                             std::move(properties), {"project", "query"});
}

JsonValue memory_search(MemoryContext& context, const JsonValue& arguments, const std::string& project) {
    const std::int32_t limit = int32_argument(arguments, "limit", 20);
    JsonValue params = JsonValue::object();
    params.set("query") = arguments.get("query").as_string();
    JsonValue answer = run_memory_operation(context, "search", params, project);
    JsonValue hits = JsonValue::array();
    // Kept across workspaces: paths a, b from the first and b, c from the second give a, b, c,
    // with b taken from the first. Hits with neither path nor id are not compared.
    std::set<std::string> seen;
    for (const JsonValue& item : answer.get("workspaces").elements())
        merge_memory_items(item.get("result"), "hits", hits, seen, limit);
    // Set even when nothing was found, so hits is an array in every answer.
    answer.set("hits") = std::move(hits);
    return answer;
}

}  // namespace tarvikapp
