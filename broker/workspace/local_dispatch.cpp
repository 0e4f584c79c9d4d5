// Runs the workspace tools, reads their arguments with the lenient JSON
// accessors (a mistyped member takes its default), applies the `scope`
// argument for all three, and makes sure every answer is a JSON object.
#include "broker/workspace/local_dispatch.h"

#include "broker/workspace/find_files.h"
#include "broker/workspace/read_file.h"
#include "broker/workspace/workspace_search.h"

namespace tarvikapp {

namespace {

// A missing or non-array value gives an empty list, and elements that are not strings are dropped
// while the rest keep their order and duplicates.
std::vector<std::string> string_list_argument(const JsonValue& arguments, const char* name) {
    std::vector<std::string> list;
    const JsonValue& value = arguments.get(name);
    if (!value.is_array()) return list;
    for (const auto& element : value.elements()) {
        if (element.is_string()) list.push_back(element.text());
    }
    return list;
}

// With both flags absent, the query is taken as plain text and matched without regard to case.
WorkspaceSearchRequest search_request(const JsonValue& a) {
    WorkspaceSearchRequest r;
    r.query = a.get("query").as_string();
    r.regex = a.get("regex").as_bool(false);
    r.case_sensitive = a.get("case_sensitive").as_bool(false);
    r.file_glob = a.get("file_glob").as_string();
    r.exclude_glob = a.get("exclude_glob").as_string();
    r.path_filter = a.get("path_filter").as_string();
    r.file_types = string_list_argument(a, "file_types");
    r.max_results = int32_argument(a, "max_results", 100);
    return r;
}

}  // namespace

std::int32_t int32_argument(const JsonValue& arguments, const char* name, std::int64_t def) {
    // Going through unsigned types keeps the masking well defined for negative values: -1 stays
    // -1, while 4294967297 wraps to 1 instead of being capped.
    const std::uint64_t bits = static_cast<std::uint64_t>(arguments.get(name).as_int64(def));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
}

JsonValue run_workspace_tool(const std::string& name, const JsonValue& arguments, const ProjectScope& scope) {
    // An empty selector keeps every root, one that matches nothing leaves no roots, and a folder
    // name shared by two roots selects both.
    const ProjectScope roots = select_scope_roots(scope, arguments.get("scope").as_string());
    std::string text;
    if (name == "workspace_search") {
        text = run_workspace_search(roots, search_request(arguments));
    } else if (name == "workspace_find_files") {
        text = find_workspace_files(roots, arguments.get("query").as_string(),
                                    int32_argument(arguments, "max_results", 100));
    } else if (name == "workspace_read_file") {
        // A line_end of 0 means no last line, so the byte limit bounds the answer.
        text = read_workspace_file(roots, arguments.get("path").as_string(), int32_argument(arguments, "line_start", 1),
                                   int32_argument(arguments, "line_end", 0),
                                   int32_argument(arguments, "max_bytes", 262144));
    }
    // An unknown tool name leaves the text empty, which is no JSON object, so it gets the failure
    // answer below.
    std::string error;
    JsonValue result = parse_json(text, &error);
    // Both tests are needed, since an array parses without error. A tool's own error object passes
    // through unchanged.
    if (!error.empty() || !result.is_object()) {
        result = JsonValue::object();
        result.set("error") = "workspace retrieval failed";
        result.set("ok") = false;
    }
    return result;
}

}  // namespace tarvikapp
