// tarvik_mcp_file_upload: catalogue entry and argument check. The file path
// is only forwarded: the Broker opens, checks and uploads the file, and
// keeps the connector's signed upload address to itself.
#include "broker/bridge/mcp_tools.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

// content_type is listed as a property but not as required, because check_file_upload_arguments
// supplies a default for it.
JsonValue tarvik_mcp_file_upload_entry() {
    JsonValue properties = JsonValue::object();
    // set() returns the new member, so the chained call writes "type" inside that property's own
    // object.
    for (const char* name : {"connection_alias", "prepare_tool_name", "file_path", "content_type"})
        properties.set(name).set("type") = "string";
    // This reference points into properties, so it has to be finished with before properties is
    // moved into the entry.
    JsonValue& prepare = properties.set("prepare_arguments");
    prepare.set("type") = "object";
    prepare.set("description") =
        "Arguments matching prepare_file_upload or prepare_attachment_upload. Do not supply a URL.";

    JsonValue entry = object_tool(
        "tarvik_mcp_file_upload",
        "Upload one exact project-scoped local file through an enabled MCP connector prepare-upload tool. Tarvik "
        "validates the path and size, runs Safe Guard, keeps the connector-issued HTTPS signed URL inside Broker, "
        "and shows a per-file Allow / Block card. Use the sanitized prepare_result returned by this call with the "
        "connector's finalize/create-from-upload tool.",
        std::move(properties), {"connection_alias", "prepare_tool_name", "prepare_arguments", "file_path"});
    open_world_annotations(entry);
    return entry;
}

// Reads everything first, then checks, and fills the request only after the last check has passed,
// so a rejected call leaves it untouched. The returned text is a fragment: call_mcp puts it into
// rejected_call_text, which adds the opening words and the final full stop.
std::string check_file_upload_arguments(const JsonValue& arguments, McpRequest& request) {
    if (!arguments.is_object()) return "arguments must be an object";
    const std::string alias = arguments.get("connection_alias").as_string();
    const std::string prepare_tool = arguments.get("prepare_tool_name").as_string();
    const std::string file_path = arguments.get("file_path").as_string();
    // A missing type falls back to the generic binary one, whereas an explicit empty string is
    // kept and then rejected below.
    const std::string content_type = arguments.get("content_type").as_string("application/octet-stream");
    const JsonValue& prepare_arguments = arguments.get("prepare_arguments");

    // Sizes are counted in bytes, not characters: an alias of 128 bytes passes, and one of 129
    // gets the same text as a missing one.
    if (alias.empty() || alias.size() > kMaxMcpAliasBytes) return "connection_alias is required";
    // The names are compared exactly, case included, so no other connector tool can be named as
    // the prepare step of an upload.
    if (prepare_tool != "prepare_file_upload" && prepare_tool != "prepare_attachment_upload")
        return "prepare_tool_name must be prepare_file_upload or prepare_attachment_upload";
    if (file_path.empty() || file_path.size() > kMaxUploadPathBytes) return "file_path is required";
    // Absent prepare_arguments fail here as well; a prepare tool that needs none is still given
    // {}.
    if (!prepare_arguments.is_object()) return "prepare_arguments must be an object";
    // The content type ends up in an upload header: no line breaks.
    if (content_type.empty() || content_type.size() > kMaxContentTypeBytes ||
        content_type.find_first_of("\r\n") != std::string::npos)
        return "content_type is invalid";

    request.connection_alias = alias;
    // Takes the place where tarvik_mcp puts the connector's tool name. The real prepare tool
    // travels inside the arguments instead.
    request.tool = "__file_upload__";
    // Built anew from the checked values, so extra members in the agent's arguments are not
    // forwarded. A new upload argument must therefore be added here as well as in the entry.
    request.arguments = JsonValue::object();
    request.arguments.set("prepare_tool_name") = prepare_tool;
    request.arguments.set("prepare_arguments") = prepare_arguments;
    request.arguments.set("file_path") = file_path;
    request.arguments.set("content_type") = content_type;
    return {};
}

}  // namespace tarvikapp
