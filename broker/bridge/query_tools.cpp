#include "broker/bridge/query_tools.h"

#include "broker/mcp/results.h"

namespace tarvikapp {

// Placeholder until the query and SSH tools land.
std::string handle_query_tool(const JsonValue& id, const std::string& name, const JsonValue& arguments,
                              const BrokerCallable& broker) {
    (void)name;
    (void)arguments;
    (void)broker;
    return text_result(id, "Tarvik could not be reached, so the query did not run. Do not infer or fabricate results.",
                       true);
}

JsonValue tarvik_query_entry() { return JsonValue::object(); }
JsonValue tarvik_ssh_entry() { return JsonValue::object(); }

}  // namespace tarvikapp
