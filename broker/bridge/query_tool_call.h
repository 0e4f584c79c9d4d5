// One Broker-forwarded tool call as a plain record, filled by the tool
// handlers and turned into exactly one Broker request by call_broker.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/json_value.h"

namespace tarvikapp {

struct QueryToolCall {
    std::string browser_tool;
    JsonValue browser_arguments;
    bool is_mcp = false;
    std::string mcp_alias;
    std::string mcp_tool;
    JsonValue mcp_arguments;
    std::string connection_alias;
    std::string sql;
    std::string operation_id;
    bool is_ssh = false;
    bool is_job_status = false;
    std::string job_id;
    bool is_aws = false;
    std::string region;
    std::string service;
    std::string action;
    std::vector<std::string> resources;
    std::vector<std::string> aws_arguments;
};

// The Broker as the tool handlers see it: one record in, the reply text out.
using BrokerCallable = std::function<std::string(const QueryToolCall&)>;

}  // namespace tarvikapp
