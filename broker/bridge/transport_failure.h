// The objects that stand for a transport failure, written in the Broker's
// reply vocabulary so that the tools shape them like a failure the Broker
// reported itself.
#pragma once

#include <cstdint>
#include <string>

#include "broker/bridge/broker_call.h"
#include "core/json_value.h"

namespace tarvikapp {

// The operation id a failure object reports for `request`: the operation
// status's id or the browser request id; for a timeout, a job poll's job id
// too. "" for every other kind.
std::string failure_operation_id(const BrokerRequest& request, BrokerReply::Outcome outcome);

JsonValue transport_failure_object(TransportStage stage, std::uint64_t elapsed_ms, const std::string& operation_id);
JsonValue result_too_large_object(const std::string& operation_id);

// The failure object for a TimedOut or TooLarge reply to `request`; null
// for any other outcome.
JsonValue failure_object(const BrokerRequest& request, const BrokerReply& reply);

}  // namespace tarvikapp
