#include "broker/workspace/find_files.h"

#include <algorithm>

#include "broker/protocol/schema.h"
#include "broker/workspace/path_rules.h"
#include "core/ascii.h"
#include "core/utf.h"

namespace tarvikapp {

namespace {

std::string error_text(const char* message) {
    JsonValue r = JsonValue::object();
    r.set("error") = message;
    r.set("files") = JsonValue::array();
    r.set("ok") = false;
    return dump(r);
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

// The result is written as JSON text directly, member order included
// (count, files, ok, truncated; path, root): on large trees building a
// value per file and serialising it afterwards cost more than the walk.
std::string find_files_text(const ProjectScope& roots, const std::string& query, std::size_t limit) {
    if (query.empty()) return error_text("empty query");
    if (roots.empty()) return error_text("no search roots");
    const WideString query_key = path_key(utf8_to_wide(query));
    WideString pattern = query_key;
    std::erase(pattern, u'*');
    limit = std::max<std::size_t>(limit, 1);

    std::string files;
    std::size_t count = 0;
    bool truncated = false;
    WideString key;  // reused from file to file
    WideString last_root;
    std::string root_member;  // ,"root":"..."} for the current root
    walk_scope_files(roots, [&](const WideString& root, const WideString& file) {
        key.resize(file.size());
        for (std::size_t i = 0; i < file.size(); ++i)
            key[i] = file[i] == u'\\' ? u'/' : ascii_lower(file[i]);
        const std::size_t slash = key.rfind(u'/');
        const std::u16string_view name = std::u16string_view(key).substr(slash == WideString::npos ? 0 : slash + 1);
        if (name != query_key && !pattern.empty() && key.find(pattern) == WideString::npos) return true;
        if (root != last_root || root_member.empty()) {
            last_root = root;
            root_member = ",\"root\":";
            quote_json_string_to(wide_to_utf8(root), root_member);
            root_member += '}';
        }
        files += count == 0 ? "{\"path\":" : ",{\"path\":";
        quote_json_string_to(wide_to_utf8(file), files);
        files += root_member;
        if (++count >= limit) {
            truncated = true;
            return false;
        }
        return true;
    });

    // The list is already the bulk of the answer: frame it in place.
    files.insert(0, "{\"count\":" + std::to_string(count) + ",\"files\":[");
    files += truncated ? "],\"ok\":true,\"truncated\":true}" : "],\"ok\":true,\"truncated\":false}";
    return files;
}

std::string find_workspace_files(const ProjectScope& roots, const std::string& query, std::int32_t max_results) {
    const std::int32_t limit = std::clamp<std::int32_t>(max_results, 1, 500);
    return find_files_text(roots, query, static_cast<std::size_t>(limit));
}

}  // namespace tarvikapp
