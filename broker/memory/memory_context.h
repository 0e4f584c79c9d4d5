// Memory workspaces and the operations run on them: every folder that holds
// a Memory database for the requested project is asked through one library
// bridge, and the answers are merged.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "broker/memory/library_bridge.h"
#include "broker/workspace/project_scope.h"
#include "core/json_value.h"

namespace tarvikapp {

inline constexpr std::int32_t kMemoryRequestTimeoutMs = 120000;

struct MemoryWorkspace {
    std::string root;  // the folder holding .md/workspace_index.sqlite
    std::vector<std::string> projects;
};

// One per Memory tool call; destroying it stops the bridge.
struct MemoryContext {
    explicit MemoryContext(BridgeSearch search) : bridge(std::move(search)) {}

    // Keeps the first entry of every root text and drops empty roots.
    void set_workspaces(std::vector<MemoryWorkspace> list);

    std::mutex lock;
    LibraryBridge bridge;
    std::vector<MemoryWorkspace> workspaces;
    std::int32_t request_timeout_ms = kMemoryRequestTimeoutMs;
};

// The last component of a root text (after its last separator, as this
// system's paths are split); empty when the text ends with a separator.
std::string memory_root_name(const std::string& root);

// The Memory workspaces of the roots whose name is `project` (compared
// byte for byte), each root's parent folder before the root itself, their
// databases looked for through `files`. False when no root has that name.
bool find_memory_workspaces(const platform::FileSystem& files, const ProjectScope& scope, const std::string& project,
                            std::vector<MemoryWorkspace>& found);

JsonValue run_memory_operation(MemoryContext& context, const std::string& operation, const JsonValue& params,
                               const std::string& project);

// Appends the elements of source[key] to `target` while it holds fewer than
// `limit`, each path (else id) at most once over the whole call.
void merge_memory_items(const JsonValue& source, const std::string& key, JsonValue& target, std::set<std::string>& seen,
                        std::int32_t limit);

}  // namespace tarvikapp
