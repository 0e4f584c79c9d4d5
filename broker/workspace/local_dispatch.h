// Routes the tools answered inside the program and reads their arguments.
#pragma once

#include <string>

#include "broker/core/json_value.h"
#include "broker/workspace/project_scope.h"

namespace tarvikapp {

JsonValue dispatch_local_tool(const std::string& name, const JsonValue& arguments, const ProjectScope& scope);

}  // namespace tarvikapp
