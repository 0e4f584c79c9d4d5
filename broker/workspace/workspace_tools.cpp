/*
 * Turns the JSON arguments of a workspace tool call into typed parameters and hands them to the
 * search, file-finding or file-reading code, whose JSON result goes back unchanged. Each entry
 * point first narrows the roots in its own by-value context, so the `scope` of one call does not
 * reach the caller's context. A separate fixed result stands in when the work itself fails.
 */
#include "broker/workspace/workspace_tools.h"

#include "broker/protocol/arguments.h"
#include "broker/workspace/find_files.h"
#include "broker/workspace/read_file.h"
#include "broker/workspace/workspace_search.h"

namespace tarvikapp {

namespace {

// Strings are kept in their order and other elements are skipped, so ["cpp", 7, "h"] gives cpp and
// h. A missing or non-array member gives an empty list.
std::vector<std::string> string_list_argument(const JsonValue& arguments, const char* name) {
    std::vector<std::string> list;
    const JsonValue& value = arguments.get(name);
    if (!value.is_array()) return list;
    for (const auto& element : value.elements()) {
        if (element.is_string()) list.push_back(element.text());
    }
    return list;
}

WorkspaceSearchRequest search_request(const JsonValue& a) {
    WorkspaceSearchRequest r;
    // as_string also takes numbers and booleans, so a query of 42 is searched as the text 42.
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

// The context's roots narrowed by the `scope` argument, in place: the
// context is the call's own copy.
WorkspaceContext& scoped(const JsonValue& arguments, WorkspaceContext& context) {
    const std::string selector = arguments.get("scope").as_string();
    // Without a selector the roots stay as the caller gave them.
    if (!selector.empty()) context.scope = select_scope_roots(context.scope, selector);
    return context;
}

}  // namespace

JsonValue workspace_search_tool(const JsonValue& arguments, WorkspaceContext context) {
    return run_workspace_search(scoped(arguments, context), search_request(arguments));
}

JsonValue workspace_find_files_tool(const JsonValue& arguments, WorkspaceContext context) {
    return find_workspace_files(scoped(arguments, context), arguments.get("query").as_string(),
                                int32_argument(arguments, "max_results", 100));
}

JsonValue workspace_read_file_tool(const JsonValue& arguments, WorkspaceContext context) {
    return read_workspace_file(scoped(arguments, context), arguments.get("path").as_string(),
                               int32_argument(arguments, "line_start", 1), int32_argument(arguments, "line_end", 0),
                               int32_argument(arguments, "max_bytes", 262144));
}

// The text is fixed, so the caller learns that the call failed but not why.
JsonValue workspace_failure() {
    JsonValue result = JsonValue::object();
    result.set("error") = "workspace retrieval failed";
    result.set("ok") = false;
    return result;
}

}  // namespace tarvikapp
