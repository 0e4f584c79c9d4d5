/*
 * Builds the catalogue entry that describes the terminal tool's arguments to a caller;
 * terminal_tool parses those arguments separately, so names, ranges and ops here must be kept in
 * step with it by hand.
 */
#include "broker/protocol/schema.h"
#include "broker/terminal/terminal_tool.h"

namespace tarvikapp {

JsonValue terminal_tool_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("op") = string_property(
        "context, list, metadata, last_command, last_output, recent, since, command, stderr, search, or around");
    // When both are passed, this one decides and the name is ignored.
    properties.set("session") = string_property("Stable terminalSessionId");
    properties.set("name") = string_property("Terminal display name. Ambiguous names require session.");
    // Repeats the clamp in read_arguments, where 500 becomes 200 and 0 becomes 1.
    properties.set("limit") = integer_property("Maximum events to return", 1, 200, 40);
    properties.set("query") = string_property("Search text for search or around");
    properties.set("commandId") = string_property("Command id from an earlier transcript event");
    // Compared as text with event timestamps, so ordering holds only when both share one format
    // and offset.
    properties.set("since") = string_property("ISO-8601 timestamp lower bound");
    // Only op is required, since context and list need no session.
    JsonValue entry = object_tool(
        "tarvik_terminal",
        "Read a bounded slice of a Tarvik terminal session transcript. Pass op plus session or name. Ops: context, "
        "list, metadata, last_command, last_output, recent, since, command, stderr, search, around. Use context when "
        "the user says open/current terminal or refers to highlighted terminal text. Session id is identity. Do not "
        "scrape the terminal screen.",
        std::move(properties), {"op"});
    read_only_annotations(entry);
    return entry;
}

}  // namespace tarvikapp
