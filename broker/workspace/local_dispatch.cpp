#include "broker/workspace/local_dispatch.h"

namespace tarvikapp {

// Placeholder until the workspace tools land.
JsonValue dispatch_local_tool(const std::string& name, const JsonValue& arguments, const ProjectScope& scope) {
    (void)name;
    (void)arguments;
    (void)scope;
    JsonValue r = JsonValue::object();
    r.set("error") = "workspace retrieval failed";
    r.set("ok") = false;
    return r;
}

ProjectScope load_project_scope() { return {}; }
ProjectScope select_scope_roots(const ProjectScope& scope, const std::string&) { return scope; }

}  // namespace tarvikapp
