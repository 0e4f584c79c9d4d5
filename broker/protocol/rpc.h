// JSON-RPC 2.0 reply envelopes. Members are written in key order, so a
// reply always reads {"error":..,"id":..,"jsonrpc":"2.0"} or
// {"id":..,"jsonrpc":"2.0","result":..}.
#pragma once

#include <cstdint>
#include <string>

#include "core/json_value.h"

namespace tarvikapp {

JsonValue rpc_envelope(const JsonValue& id);
std::string rpc_result(const JsonValue& id, JsonValue result);
std::string rpc_error(const JsonValue& id, std::int32_t code, const std::string& message);

}  // namespace tarvikapp
