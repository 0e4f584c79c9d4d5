// The control protocol between the Broker and the sidecar: one JSON object
// per line each way. Decoding is strict about types (a member of the wrong
// JSON type spoils the whole line) and lenient about everything else
// (member names in any letter case, unknown members ignored).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace tarvikapp::sidecar {

// Which 1Password connection a message is about (`context.connection_config`).
struct connectionConfig {
    std::string auth_method;  // "service-account" or "desktop-app"
    std::string account;
};

// One decoded control message; absent members read as empty.
struct request {
    std::string type;
    std::string request_id;
    std::string invocation_id;
    std::string capability;
    // As sent, of any JSON type; Null when absent. Arguments may carry
    // secrets: every request wipes its own when it ends.
    JsonValue arguments;
    connectionConfig connection;
    std::string reference;
    std::string credential_id;
    std::int64_t byte_count = 0;

    request() = default;
    request(const request&) = default;
    request(request&&) = default;
    request& operator=(const request&) = default;
    request& operator=(request&&) = default;
    ~request() { arguments.wipe(); }
};

// None when the line is not a message (not JSON, not an object, or a
// member of the wrong type). Invalid UTF-8 in strings becomes U+FFFD.
std::optional<request> decodeRequest(std::string_view line);

// The reply line: compact, members in name order, '<', '>' and '&' as
// \u escapes, invalid UTF-8 replaced, one line feed at the end.
std::string encodeReply(const JsonValue& reply);

enum class ErrorCode {
    ProtocolInvalid,
    ProtocolUnsupported,
    BrokerInternalRequired,
    CapabilityUnknown,
    RequestFailed,
    SecretChannelRequired,
    SecretTooLarge,
    SecretChannelFailed,
    CredentialChannelRequired,
    CredentialReadFailed,
};

// The error object every failure is answered with; `id` fills both ids.
JsonValue errorReply(std::string_view id, ErrorCode code);

// Capability names, in the order `initialize` lists them.
inline constexpr const char* kPublicCapabilities[] = {
    "discover.accounts",        "discover.vaults",   "discover.items.metadata",
    "discover.fields.metadata", "health.connection", "health.authorization",
};
inline constexpr const char* kInternalCapabilities[] = {"secrets.resolve.field", "secrets.resolve.reference"};

bool isInternalCapability(std::string_view capability);

}  // namespace tarvikapp::sidecar
