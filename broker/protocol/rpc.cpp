/*
 * Builds a reply by adding either a result or an error to an envelope holding the id and protocol
 * version, then dumps it as text.
 */
#include "broker/protocol/rpc.h"

namespace tarvikapp {

JsonValue rpc_envelope(const JsonValue& id) {
    JsonValue envelope = JsonValue::object();
    // The id goes back exactly as given, so the caller can match the reply to its request.
    envelope.set("id") = id;
    envelope.set("jsonrpc") = "2.0";
    return envelope;
}

std::string rpc_result(const JsonValue& id, JsonValue result) {
    JsonValue envelope = rpc_envelope(id);
    envelope.set("result") = std::move(result);
    return dump(envelope);
}

std::string rpc_error(const JsonValue& id, std::int32_t code, const std::string& message) {
    JsonValue error = JsonValue::object();
    error.set("code") = static_cast<std::int64_t>(code);
    error.set("message") = message;
    JsonValue envelope = rpc_envelope(id);
    envelope.set("error") = std::move(error);
    return dump(envelope);
}

}  // namespace tarvikapp
