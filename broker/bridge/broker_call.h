// One Broker-forwarded call as a typed request, and what came back as a
// typed reply. The tool handlers fill a request; call_broker alone writes it
// as the Broker's JSON line and reads the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_value.h"

namespace tarvikapp {

// tarvik_query, or tarvik_ssh with the command in `sql`.
struct QueryRequest {
    std::string connection_alias;
    std::string sql;
    std::string label;  // the agent's operation_id tag
    bool ssh = false;
};

// A poll of a Broker job (tarvik_ssh, tarvik_query or broker_job_status).
struct JobStatusRequest {
    std::string job_id;
};

// The job operations other than a poll. Their arguments are built by the
// handlers, never taken whole from the agent, and sent as members of the
// request itself.
enum class JobOperation { Submit, Cancel, Resume, CapabilitiesList };
struct JobOperationRequest {
    JobOperation operation = JobOperation::CapabilitiesList;
    JsonValue arguments = JsonValue::object();
};

struct OperationStatusRequest {
    std::string operation_id;
};

// tarvik_mcp, or tarvik_mcp_file_upload as the tool "__file_upload__".
struct McpRequest {
    std::string connection_alias;
    std::string tool;
    JsonValue arguments;
};

struct AwsRequest {
    std::string connection_alias;
    std::string region;
    std::string service;
    std::string action;
    std::vector<std::string> resources;
    std::vector<std::string> arguments;
};

struct BrowserRequest {
    std::string tool;  // tarvik_browser or tarvik_browser_control
    JsonValue arguments;
    std::string request_id;
};

using BrokerRequest = std::variant<QueryRequest, JobStatusRequest, JobOperationRequest, OperationStatusRequest,
                                   McpRequest, AwsRequest, BrowserRequest>;

// Where an exchange failed. Up to pipe_write nothing reached the Broker, so
// a retry is safe; after that the operation may already be running.
enum class TransportStage { PipeConnect, PipeWrite, BrokerResultWait };

// What one exchange gave. A request is never sent twice: once it has been
// written, a failure says the operation may have started.
struct BrokerReply {
    enum class Outcome {
        Replied,      // `text` is the reply line without its line feed (possibly empty)
        Unreachable,  // no Broker to ask: no endpoint, or nothing could be written
        TimedOut,     // at `stage`, after `elapsed_ms`
        TooLarge,     // the reply passed the transport's cap
    };
    Outcome outcome = Outcome::Unreachable;
    std::string text;
    TransportStage stage = TransportStage::PipeConnect;
    std::uint64_t elapsed_ms = 0;

    static BrokerReply replied(std::string text) { return {Outcome::Replied, std::move(text), {}, 0}; }
    static BrokerReply unreachable() { return {}; }
    static BrokerReply timed_out(TransportStage stage, std::uint64_t elapsed_ms) {
        return {Outcome::TimedOut, {}, stage, elapsed_ms};
    }
    static BrokerReply too_large() { return {Outcome::TooLarge, {}, TransportStage::BrokerResultWait, 0}; }

    // Whether the request may have reached the Broker and started running.
    bool may_have_started() const {
        return outcome == Outcome::TooLarge ||
               (outcome == Outcome::TimedOut && stage == TransportStage::BrokerResultWait);
    }
};

// The Broker as the tool handlers see it: one request in, its reply out.
using BrokerCallable = std::function<BrokerReply(const BrokerRequest&)>;

}  // namespace tarvikapp
