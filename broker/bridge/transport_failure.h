// The objects the transport answers with when it has no reply to give,
// written in the Broker's reply vocabulary.
#pragma once

#include <cstdint>
#include <string>

namespace tarvikapp {

// Where an exchange failed. Up to pipe_write nothing reached the Broker, so
// a retry is safe; after that the operation may already be running.
enum class TransportStage { PipeConnect, PipeWrite, BrokerResultWait };

// The operation id a failure object reports for `request`: operationId,
// else requestId, else (only with `allow_job_id`) jobId; "" when the
// request is not a JSON object.
std::string request_operation_id(const std::string& request, bool allow_job_id);

std::string transport_failure_object(const std::string& request, TransportStage stage, std::uint64_t elapsed_ms);
std::string result_too_large_object(const std::string& request);

}  // namespace tarvikapp
