#include "broker/bridge/query_arguments.h"

namespace tarvikapp {

std::string check_query_arguments(const JsonValue& arguments, QueryToolCall& call) {
    if (!arguments.is_object()) return "arguments must be an object";
    const std::string job_id = arguments.get("job_id").as_string();
    if (!job_id.empty()) {
        call.is_job_status = true;
        call.job_id = job_id;
        if (job_id.size() > kMaxJobIdBytes) return "job_id exceeds the allowed size";
        return {};
    }
    call.connection_alias = arguments.get("connection_alias").as_string();
    call.sql = arguments.get("sql").as_string();
    call.operation_id = arguments.get("operation_id").as_string();
    if (call.connection_alias.empty()) return "connection_alias is required";
    if (call.sql.empty()) return "sql is required";
    if (call.sql.size() > kMaxSqlBytes) return "sql exceeds the allowed size";
    return {};
}

}  // namespace tarvikapp
