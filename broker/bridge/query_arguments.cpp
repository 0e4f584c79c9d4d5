/*
 * Sorts a call into one of two Broker requests, and a refused call leaves `request` as it was.
 * Limits count bytes and are inclusive: a 128-byte job_id passes, 129 bytes do not.
 */
#include "broker/bridge/query_arguments.h"

namespace tarvikapp {

std::string check_query_arguments(const JsonValue& arguments, bool ssh, BrokerRequest& request) {
    if (!arguments.is_object()) return "arguments must be an object";
    std::string job_id = arguments.get("job_id").as_string();
    if (!job_id.empty()) {
        if (job_id.size() > kMaxJobIdBytes) return "job_id exceeds the allowed size";
        request = JobStatusRequest{std::move(job_id)};
        return {};
    }
    QueryRequest query;
    query.connection_alias = arguments.get("connection_alias").as_string();
    query.sql = arguments.get("sql").as_string();
    // Optional: unlike the alias and the sql, an empty or long label is accepted here.
    query.label = arguments.get("operation_id").as_string();
    query.ssh = ssh;
    if (query.connection_alias.empty()) return "connection_alias is required";
    if (query.sql.empty()) return "sql is required";
    if (query.sql.size() > kMaxSqlBytes) return "sql exceeds the allowed size";
    request = std::move(query);
    return {};
}

}  // namespace tarvikapp
