#include "broker/workspace/find_files.h"

#include <algorithm>

#include "broker/protocol/schema.h"
#include "broker/workspace/path_rules.h"
#include "broker/workspace/scope_walk.h"
#include "core/ascii.h"
#include "core/utf.h"

namespace tarvikapp {

namespace {

JsonValue error_result(const char* message) {
    JsonValue r = JsonValue::object();
    r.set("error") = message;
    r.set("files") = JsonValue::array();
    r.set("ok") = false;
    return r;
}

}  // namespace

JsonValue find_files_tool_entry(const std::string& name, const std::string& description) {
    JsonValue properties = JsonValue::object();
    properties.set("max_results") = integer_property("Maximum returned files", 1, 500, 100);
    properties.set("query") = string_property("Filename or path fragment; * is supported");
    JsonValue entry = object_tool(name, description, std::move(properties), {"query"});
    read_only_annotations(entry);
    return entry;
}

JsonValue find_files_result(const WorkspaceContext& context, const std::string& query, std::size_t limit) {
    const ProjectScope& roots = context.scope;
    if (query.empty()) return error_result("empty query");
    if (roots.empty()) return error_result("no search roots");
    const WideString query_key = path_key(utf8_to_wide(query));
    WideString pattern = query_key;
    std::erase(pattern, u'*');
    limit = std::max<std::size_t>(limit, 1);

    JsonValue files = JsonValue::array();
    std::size_t count = 0;
    bool truncated = false;
    WideString key;  // reused from file to file
    WideString last_root;
    JsonValue root_value;  // the current root, converted once per root
    ScopeWalkOptions walk_options;
    walk_options.git_user = &context.git_user;
    walk_scope_files(
        *context.host, roots,
        [&](const WideString& root, const WideString& file) {
            key.resize(file.size());
            for (std::size_t i = 0; i < file.size(); ++i)
                key[i] = file[i] == u'\\' ? u'/' : ascii_lower(file[i]);
            const std::size_t slash = key.rfind(u'/');
            const std::u16string_view name = std::u16string_view(key).substr(slash == WideString::npos ? 0 : slash + 1);
            if (name != query_key && !pattern.empty() && key.find(pattern) == WideString::npos) return true;
            if (root != last_root || root_value.is_null()) {
                last_root = root;
                root_value = JsonValue(platform::path_display_text(root));
            }
            JsonValue entry = JsonValue::object();
            entry.set("path") = platform::path_display_text(file);
            entry.set("root") = root_value;
            files.push(std::move(entry));
            if (++count >= limit) {
                truncated = true;
                return false;
            }
            return true;
        },
        walk_options);

    JsonValue r = JsonValue::object();
    r.set("count") = static_cast<std::int64_t>(count);
    r.set("files") = std::move(files);
    r.set("ok") = true;
    r.set("truncated") = truncated;
    return r;
}

JsonValue find_workspace_files(const WorkspaceContext& context, const std::string& query, std::int32_t max_results) {
    const std::int32_t limit = std::clamp<std::int32_t>(max_results, 1, 500);
    return find_files_result(context, query, static_cast<std::size_t>(limit));
}

}  // namespace tarvikapp
