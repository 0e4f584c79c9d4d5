// Matching the project to Project Scope roots, finding their Memory
// databases, asking every workspace in order and merging what comes back.
// The database itself is never opened here; only its presence is tested.
#include "broker/memory/memory_context.h"

#include <filesystem>

#include "core/utf.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

namespace {

const char16_t* const kDatabase[] = {u".md", u"workspace_index.sqlite"};

// A regular file that is no link, in a `.md` folder that is no link: a
// repository could otherwise point either at any database the user can
// read. Any other answer, a file-system error such as access denied
// included, passes the folder over.
bool has_database(const platform::FileSystem& files, const WideString& folder) {
    WideString path = folder;
    for (const char16_t* part : kDatabase) {
        path = platform::append_path(path, part);
        if (files.is_link(path)) return false;
    }
    return files.file_type(path) == platform::FileType::Regular;
}

// The text that identifies a merged element: its path, else its id (a
// number by its JSON text).
std::string identity(const JsonValue& element) {
    std::string id = element.get("path").as_string();
    if (id.empty()) id = element.get("id").as_string();
    return id;
}

}  // namespace

std::string memory_root_name(const std::string& root) {
    const std::size_t slash = platform::last_path_separator(root);
    return slash == std::string::npos ? root : root.substr(slash + 1);
}

bool find_memory_workspaces(const platform::FileSystem& files, const ProjectScope& scope, const std::string& project,
                            std::vector<MemoryWorkspace>& found) {
    bool matched = false;
    for (const std::string& root : scope) {
        if (memory_root_name(root) != project) continue;
        matched = true;
        const WideString wide = utf8_to_wide(root);
        const WideString parent = std::filesystem::path(wide).parent_path().u16string();
        if (!parent.empty() && has_database(files, parent)) found.push_back({wide_to_utf8(parent), {project}});
        if (has_database(files, wide)) found.push_back({root, {project}});
    }
    return matched;
}

void MemoryContext::set_workspaces(std::vector<MemoryWorkspace> list) {
    std::lock_guard<std::mutex> guard(lock);
    workspaces.clear();
    for (MemoryWorkspace& entry : list) {
        if (entry.root.empty()) continue;
        bool seen = false;
        for (const MemoryWorkspace& kept : workspaces)
            seen = seen || kept.root == entry.root;
        if (!seen) workspaces.push_back(std::move(entry));
    }
}

JsonValue run_memory_operation(MemoryContext& context, const std::string& operation, const JsonValue& params,
                               const std::string& project) {
    std::lock_guard<std::mutex> guard(context.lock);
    JsonValue items = JsonValue::array();
    std::string message;
    bool ok = false;
    for (const MemoryWorkspace& workspace : context.workspaces) {
        if (!project.empty()) {
            bool serves = false;
            for (const std::string& p : workspace.projects)
                serves = serves || p == project;
            if (!serves) continue;
        }
        JsonValue request = params.is_object() ? params : JsonValue::object();
        request.set("operation") = operation;
        request.set("source") = "local";
        request.set("workspace_root") = workspace.root;
        if (!project.empty()) request.set("project") = project;
        std::string error;
        JsonValue result = context.bridge.library_call(request, context.request_timeout_ms, error);
        JsonValue item = JsonValue::object();
        item.set("workspace_root") = workspace.root;
        item.set("ok") = error.empty() && result.is_object();
        if (!error.empty()) {
            item.set("message") = error;
            if (!message.empty()) message += "; ";
            message += error;
        } else {
            ok = ok || result.is_object();
            item.set("result") = std::move(result);
        }
        items.push(std::move(item));
    }
    JsonValue answer = JsonValue::object();
    answer.set("ok") = ok;
    answer.set("operation") = operation;
    answer.set("workspaces") = std::move(items);
    answer.set("message") = message;
    return answer;
}

void merge_memory_items(const JsonValue& source, const std::string& key, JsonValue& target, std::set<std::string>& seen,
                        std::int32_t limit) {
    const JsonValue& list = source.get(key);
    if (!list.is_array()) return;
    if (!target.is_array()) target = JsonValue::array();
    for (const JsonValue& element : list.elements()) {
        if (static_cast<std::int64_t>(target.size()) >= limit) break;
        const std::string id = identity(element);
        if (!id.empty() && !seen.insert(id).second) continue;
        target.push(element);
    }
}

}  // namespace tarvikapp
