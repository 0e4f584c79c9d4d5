// Kinds are tried in a fixed order and the first that applies wins, so a
// browser record stays a browser request whatever else a handler filled in.
// The two internal kinds carry their arguments as JSON text in `sql`;
// malformed text there is not an error, it just sends less.
#include "broker/bridge/broker_request.h"

namespace tarvikapp {

namespace {

JsonValue request_head(const std::string& token, const std::string& op) {
    JsonValue r = JsonValue::object();
    r.set("v") = 1;
    r.set("token") = token;
    r.set("op") = op;
    return r;
}

bool is_operation_status(const QueryToolCall& c) {
    return c.operation_id == "operation_status" || c.connection_alias == "__broker_operation__";
}

bool is_job(const QueryToolCall& c) {
    return c.connection_alias == "__broker_job__" || c.operation_id == "job_submit" || c.operation_id == "job_cancel" ||
           c.operation_id == "job_resume" || c.operation_id == "capabilities_list";
}

// The job tools' names as the Broker knows them.
std::string job_operation(const std::string& name) {
    if (name.size() >= 11 && name.compare(0, 11, "broker_job_") == 0) {
        if (name == "broker_job_submit") return "job_submit";
        if (name == "broker_job_cancel") return "job_cancel";
        if (name == "broker_job_resume") return "job_resume";
    }
    return name;
}

JsonValue string_array(const std::vector<std::string>& items) {
    JsonValue a = JsonValue::array();
    for (const std::string& s : items)
        a.push(s);
    return a;
}

}  // namespace

JsonValue build_broker_request(const std::string& token, const QueryToolCall& c) {
    if (!c.browser_tool.empty()) {
        JsonValue r = request_head(token, "browser");
        r.set("tool") = c.browser_tool;
        r.set("requestId") = c.operation_id;
        r.set("arguments") = c.browser_arguments;
        return r;
    }
    if (is_operation_status(c)) {
        JsonValue r = request_head(token, "operation_status");
        std::string error;
        const JsonValue args = parse_json(c.sql, &error);
        r.set("operationId") = error.empty() ? args.get("operation_id").as_string() : std::string();
        return r;
    }
    if (is_job(c)) {
        if (c.is_job_status) {
            JsonValue r = request_head(token, "job_status");
            r.set("jobId") = c.job_id;
            return r;
        }
        JsonValue r = request_head(token, job_operation(c.operation_id));
        std::string error;
        const JsonValue args = parse_json(c.sql, &error);
        if (error.empty() && args.is_object()) {
            for (const JsonMember& m : args.members())
                r.set(m.key) = m.value;
        }
        return r;
    }
    if (c.is_job_status) {
        JsonValue r = request_head(token, "job_status");
        r.set("jobId") = c.job_id;
        return r;
    }
    if (c.is_mcp) {
        JsonValue r = request_head(token, "mcp");
        r.set("alias") = c.mcp_alias;
        r.set("tool") = c.mcp_tool;
        r.set("arguments") = c.mcp_arguments;
        r.set("label") = c.operation_id;
        return r;
    }
    if (c.is_aws) {
        JsonValue r = request_head(token, "aws");
        r.set("alias") = c.connection_alias;
        r.set("region") = c.region;
        r.set("service") = c.service;
        r.set("action") = c.action;
        r.set("resources") = string_array(c.resources);
        r.set("arguments") = string_array(c.aws_arguments);
        return r;
    }
    JsonValue r = request_head(token, c.is_ssh ? "ssh" : "query");
    r.set("alias") = c.connection_alias;
    r.set("sql") = c.sql;
    r.set("label") = c.operation_id;
    return r;
}

}  // namespace tarvikapp
