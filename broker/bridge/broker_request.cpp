/*
 * Maps each kind of forwarded call to the one JSON object that the Broker reads.
 * build_broker_request writes the head, "v" and the token, then std::visit selects the
 * RequestMembers overload for the alternative held in the request, and that overload adds "op" and
 * its own members to the same object. Nothing is checked or sent here, so empty strings and lists
 * go into the object as they are.
 */
#include "broker/bridge/broker_request.h"

namespace tarvikapp {

namespace {

JsonValue string_array(const std::vector<std::string>& items) {
    JsonValue a = JsonValue::array();
    for (const std::string& s : items)
        a.push(s);
    return a;
}

// CapabilitiesList leaves the switch and shares the final return, so the function returns a name
// on every path. With no default label, a compiler can still warn about an enumerator that has no
// case.
const char* job_operation_name(JobOperation operation) {
    switch (operation) {
        case JobOperation::Submit:
            return "job_submit";
        case JobOperation::Cancel:
            return "job_cancel";
        case JobOperation::Resume:
            return "job_resume";
        case JobOperation::CapabilitiesList:
            break;
    }
    return "capabilities_list";
}

// The members each kind adds to the request head.
struct RequestMembers {
    // Refers to the object being built, which is how the const call operators can write to it. The
    // visitor must not outlive that object.
    JsonValue& r;

    void operator()(const QueryRequest& q) const {
        r.set("op") = q.ssh ? "ssh" : "query";
        r.set("alias") = q.connection_alias;
        r.set("sql") = q.sql;
        r.set("label") = q.label;
    }
    void operator()(const JobStatusRequest& j) const {
        r.set("op") = "job_status";
        r.set("jobId") = j.job_id;
    }
    void operator()(const JobOperationRequest& j) const {
        r.set("op") = job_operation_name(j.operation);
        // Set after the head, so a member the arguments share with it wins.
        if (j.arguments.is_object()) {
            // Copies the arguments flat beside the head: a Cancel with {"job_id":"7"} gives op
            // "job_cancel" and job_id "7" at the top level. Arguments that are not an object add
            // nothing.
            for (const JsonMember& m : j.arguments.members())
                r.set(m.key) = m.value;
        }
    }
    void operator()(const OperationStatusRequest& o) const {
        r.set("op") = "operation_status";
        r.set("operationId") = o.operation_id;
    }
    void operator()(const McpRequest& m) const {
        r.set("op") = "mcp";
        r.set("alias") = m.connection_alias;
        r.set("tool") = m.tool;
        r.set("arguments") = m.arguments;
        // The Broker reads a label on every MCP request; this program has
        // none to give.
        r.set("label") = "";
    }
    void operator()(const AwsRequest& a) const {
        r.set("op") = "aws";
        r.set("alias") = a.connection_alias;
        r.set("region") = a.region;
        r.set("service") = a.service;
        r.set("action") = a.action;
        // An empty list becomes [], so both members are present in every AWS request.
        r.set("resources") = string_array(a.resources);
        r.set("arguments") = string_array(a.arguments);
    }
    void operator()(const BrowserRequest& b) const {
        r.set("op") = "browser";
        r.set("tool") = b.tool;
        r.set("requestId") = b.request_id;
        r.set("arguments") = b.arguments;
    }
};

}  // namespace

JsonValue build_broker_request(const std::string& token, const BrokerRequest& request) {
    JsonValue r = JsonValue::object();
    r.set("v") = 1;
    r.set("token") = token;
    // The visitor needs an overload for each alternative, so a new request kind also needs one
    // here.
    std::visit(RequestMembers{r}, request);
    return r;
}

}  // namespace tarvikapp
