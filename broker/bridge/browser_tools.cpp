/*
 * Describes the two browser tools in the catalogue and carries their calls to the Broker. Both
 * tools share one entry builder and one call path, with BrowserTool choosing the name, the texts
 * and the annotations. A handler draws a fresh request id and passes it to call_browser_tool,
 * which asks the Broker once and turns the answer into a tool result. No state is kept between
 * calls, so an agent has to hand back the session, cursor and generation values itself.
 */
#include "broker/bridge/browser_tools.h"

#include <cstdint>

#include "broker/bridge/broker_answer.h"
#include "broker/protocol/schema.h"
#include "tarvik/platform/random.h"

namespace tarvikapp {

namespace {

// The largest signed 32-bit value, used as the upper bound for the event cursor and the document
// generation.
constexpr std::int32_t kIntMax = 2147483647;
constexpr std::size_t kRequestIdBytes = 16;

// The tool's name, as the Broker's browser bridge knows it too.
const char* browser_tool_name(BrowserTool tool) {
    return tool == BrowserTool::Control ? "tarvik_browser_control" : "tarvik_browser";
}

}  // namespace

// Apart from op's description, both tools list the same properties, so a property such as key,
// meant for press, also appears in the inspecting tool's entry.
JsonValue browser_tool_entry(BrowserTool tool) {
    const bool control = tool == BrowserTool::Control;
    JsonValue properties = JsonValue::object();
    properties.set("op") =
        string_property(control ? "navigate, back, forward, reload, click, focus, fill, select, "
                                  "press, or scroll"
                                : "list, context, snapshot, dom, console, network, sources, or source");
    properties.set("session") = string_property("Stable browser session id; omit for the active shared tab");
    // The numeric bounds here and below only describe the arguments to the agent. The handlers
    // forward what they are given without comparing it with them.
    properties.set("since") = integer_property("Event cursor returned by an earlier call", 0, kIntMax, 0);
    properties.set("limit") = integer_property("Maximum events", 1, 200, 50);
    properties.set("query") = string_property("Optional text filter for DOM snapshots");
    properties.set("resource_id") = string_property("Resource id returned by sources");
    properties.set("url") = string_property("HTTP or HTTPS destination for navigate");
    properties.set("element") = string_property("Element reference returned by the latest snapshot");
    properties.set("generation") = integer_property("Snapshot document generation", 0, kIntMax, 0);
    properties.set("value") = string_property("Bounded value for fill or select");
    properties.set("key") = string_property("Key name for press");

    JsonValue entry = object_tool(browser_tool_name(tool),
                                  control ? "Control a user-shared Tarvik Browser tab. Requires Execute mode, browser "
                                            "control enabled for the tab, and Browser policy approval."
                                          : "Inspect user-shared Tarvik Browser tabs, rendered page structure, "
                                            "screenshots, console output, network activity, and loaded sources.",
                                  std::move(properties), {"op"});
    // The annotations must match what the tool can do: inspecting is declared read-only, while
    // control can navigate and fill in pages.
    if (control) {
        open_world_annotations(entry);
    } else {
        read_only_annotations(entry);
    }
    return entry;
}

JsonValue tarvik_browser_entry() {
    return browser_tool_entry(BrowserTool::Inspect);
}

JsonValue tarvik_browser_control_entry() {
    return browser_tool_entry(BrowserTool::Control);
}

// Writes each byte as two digits, high half first, so the byte 0x3f becomes "3f" and leading zeros
// are kept. The length is therefore 32 whenever the generator succeeds.
std::string browser_request_id() {
    unsigned char bytes[kRequestIdBytes];
    // Leaves before any digit is written, so a caller sees either a full id or an empty one.
    if (!platform::random_bytes(bytes, sizeof bytes)) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(2 * sizeof bytes);
    for (const unsigned char b : bytes) {
        // The bytes are unsigned, so the shift gives 0 to 15 and stays inside kHex. With a signed
        // char, a byte from 0x80 up could give a negative index.
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 15]);
    }
    return id;
}

// A failed generator does not stop a call: it goes out with an empty id.
ToolResult handle_browser_tool(const JsonValue& arguments, const BrokerCallable& broker) {
    return call_browser_tool(BrowserTool::Inspect, arguments, broker, browser_request_id());
}

// The id is drawn anew for each call, so repeating a call with the same arguments does not reuse
// the earlier id.
ToolResult handle_browser_control_tool(const JsonValue& arguments, const BrokerCallable& broker) {
    return call_browser_tool(BrowserTool::Control, arguments, broker, browser_request_id());
}

ToolResult call_browser_tool(BrowserTool tool, const JsonValue& arguments, const BrokerCallable& broker,
                             std::string request_id) {
    const BrokerAnswer answer =
        ask_broker(broker, BrowserRequest{browser_tool_name(tool), arguments, std::move(request_id)});
    // Tested before the answer is parsed, so that silence and an unreadable reply get different
    // texts.
    if (answer.empty()) return ToolResult::text("The Tarvik browser bridge did not respond.", true);
    JsonValue reply = answer.object();
    // Only the shape is checked. An object that reports an error of its own still goes on to
    // structured_image and is not replaced by a text from here.
    if (!reply.is_object()) return ToolResult::text("Browser returned an invalid response.", true);
    return ToolResult::structured_image(std::move(reply));
}

}  // namespace tarvikapp
