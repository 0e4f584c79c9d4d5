// memory_recent: the recent operation in every workspace; each workspace's
// items, then its hits, merged into one list.
#include <set>

#include "broker/memory/memory_tools.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

// Publishes the tool's schema and runs the call behind it. The fallbacks of 168 hours and 20
// results stand in both functions, so they must change together.
JsonValue memory_recent_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("hours") = integer_property("Lookback window in hours", 1, 175200, 168);
    properties.set("limit") = integer_property("Maximum results", 1, 100, 20);
    return memory_tool_entry("memory_recent", "List recent project-scoped local Tarvik Memory documents",
                             std::move(properties), {"project"});
}

JsonValue memory_recent(MemoryContext& context, const JsonValue& arguments, const std::string& project) {
    const std::int32_t limit = int32_argument(arguments, "limit", 20);
    JsonValue params = JsonValue::object();
    params.set("hours") = static_cast<std::int64_t>(int32_argument(arguments, "hours", 168));
    params.set("limit") = static_cast<std::int64_t>(limit);
    JsonValue answer = run_memory_operation(context, "recent", params, project);
    JsonValue items = JsonValue::array();
    // One set serves both keys and every workspace, so a path listed under items and again under
    // hits, or in two workspaces, is kept once.
    std::set<std::string> seen;
    for (const JsonValue& item : answer.get("workspaces").elements()) {
        merge_memory_items(item.get("result"), "items", items, seen, limit);
        // The limit counts the merged list: at 20, a first workspace with 15 items leaves 5 places
        // for its hits and whatever follows.
        merge_memory_items(item.get("result"), "hits", items, seen, limit);
    }
    answer.set("items") = std::move(items);
    return answer;
}

}  // namespace tarvikapp
