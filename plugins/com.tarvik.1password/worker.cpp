#include "worker.h"

#include "core/secure_wipe.h"
#include "tarvik/platform/env_limits.h"

namespace tarvikapp::sidecar {

namespace {

JsonValue healthOutput() {
    JsonValue out = JsonValue::object();
    out.set("status") = "ready";
    out.set("code") = "OK";
    out.set("message") = "1Password authorization is ready.";
    out.set("recoverable") = false;
    return out;
}

// A named argument counts only when it is a string.
std::string stringArgument(const JsonValue& arguments, std::string_view name) {
    const JsonValue& v = arguments.get(name);
    return v.is_string() ? v.text() : std::string();
}

// One entry per field with a non-empty string `id`; values are never read.
JsonValue fieldMetadata(const JsonValue& item, const std::string& vault_id, const std::string& item_id) {
    JsonValue fields = JsonValue::array();
    for (const auto& f : item.get("fields").elements()) {
        if (!f.is_object() || !f.get("id").is_string() || f.get("id").text().empty()) continue;
        const std::string& id = f.get("id").text();
        JsonValue entry = JsonValue::object();
        entry.set("id") = id;
        entry.set("reference") = "op://" + vault_id + "/" + item_id + "/" + id;
        if (f.contains("title")) entry.set("title") = f.get("title");
        if (f.contains("fieldType")) entry.set("field_type") = f.get("fieldType");
        fields.push(std::move(entry));
    }
    return fields;
}

// Reads the announced bytes of a credential into `bytes`; false when the
// channel ends or fails first (`bytes` is then wiped).
bool readAnnounced(const ByteReader& in, std::int64_t count, std::string& bytes) {
    bytes.assign(static_cast<std::size_t>(count), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::int64_t n = in(bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) return true;
    secure_wipe(bytes);
    return false;
}

}  // namespace

worker::worker(ByteWriter out, ByteReader secretIn, ByteWriter secretOut, clientFactory newClient)
    : out_(std::move(out)),
      secretIn_(std::move(secretIn)),
      secretOut_(std::move(secretOut)),
      newClient_(std::move(newClient)) {}

worker::~worker() {
    std::lock_guard<std::mutex> lock(mu_);
    secure_wipe(serviceToken_);
}

void worker::writeJSON(const JsonValue& reply) {
    const std::string line = encodeReply(reply);
    out_(line.data(), line.size());  // nobody to tell about a failed write
}

void worker::handle(std::string_view line) {
    const std::optional<request> r = decodeRequest(line);
    if (!r) {
        writeJSON(errorReply("", ErrorCode::ProtocolInvalid));
        return;
    }
    if (r->type == "initialize") {
        JsonValue reply = JsonValue::object();
        reply.set("type") = "ready";
        JsonValue& caps = reply.set("capabilities") = JsonValue::array();
        for (const char* c : kPublicCapabilities)
            caps.push(c);
        for (const char* c : kInternalCapabilities)
            caps.push(c);
        writeJSON(reply);
    } else if (r->type == "health") {
        JsonValue reply = JsonValue::object();
        reply.set("type") = "health";
        reply.set("status") = "configuration-required";
        reply.set("code") = "ONEPASSWORD_CONNECTION_REQUIRED";
        reply.set("message") = "Configure a 1Password connection.";
        reply.set("recoverable") = true;
        writeJSON(reply);
    } else if (r->type == "invoke") {
        invoke(*r);
    } else if (r->type == "broker.secret.resolve") {
        resolveSecret(*r);
    } else if (r->type == "broker.credential.provide") {
        provideCredential(*r);
    } else if (r->type == "cancel" || r->type == "shutdown") {
        // No reply; a shutdown still waits for the input to end.
    } else {
        writeJSON(errorReply(r->invocation_id, ErrorCode::ProtocolUnsupported));
    }
}

// The cache holds at most one client. It is reused for the same identity
// (method and account); a service-account client needs a pending token,
// which building it consumes, so each token builds at most one client.
std::shared_ptr<sdkClient> worker::clientFor(const connectionConfig& config) {
    std::string identity = config.auth_method;
    identity += '\0';
    identity += config.account;
    std::lock_guard<std::mutex> lock(mu_);
    if (client_ && clientIdentity_ == identity) return client_;
    const bool service_account = config.auth_method == "service-account";
    if (service_account && serviceToken_.empty()) return nullptr;
    std::shared_ptr<sdkClient> fresh = newClient_ ? newClient_(config, serviceToken_) : nullptr;
    if (!fresh) return nullptr;
    if (service_account) secure_wipe(serviceToken_);
    client_ = fresh;
    clientIdentity_ = std::move(identity);
    return fresh;
}

void worker::invoke(const request& r) {
    const std::string& id = r.invocation_id;
    if (isInternalCapability(r.capability)) {
        writeJSON(errorReply(id, ErrorCode::BrokerInternalRequired));
        return;
    }
    const std::shared_ptr<sdkClient> client = clientFor(r.connection);
    if (!client) {
        writeJSON(errorReply(id, ErrorCode::RequestFailed));
        return;
    }
    // Arguments that are not an object name nothing (get reads Null).
    const JsonValue& arguments = r.arguments;

    JsonValue output = JsonValue::object();
    const std::string& cap = r.capability;
    if (cap == "discover.vaults") {
        auto vaults = client->Vaults();
        if (!vaults) return writeJSON(errorReply(id, ErrorCode::RequestFailed));
        output.set("vaults") = std::move(*vaults);
    } else if (cap == "discover.accounts") {
        JsonValue account = JsonValue::object();
        account.set("id") = r.connection.account;
        account.set("title") = r.connection.account;
        output.set("accounts").push(std::move(account));
    } else if (cap == "health.connection" || cap == "health.authorization") {
        if (!client->Vaults()) return writeJSON(errorReply(id, ErrorCode::RequestFailed));
        output = healthOutput();
    } else if (cap == "discover.items.metadata") {
        auto items = client->Items(stringArgument(arguments, "vault_id"));
        if (!items) return writeJSON(errorReply(id, ErrorCode::RequestFailed));
        output.set("items") = std::move(*items);
    } else if (cap == "discover.fields.metadata") {
        const std::string vault_id = stringArgument(arguments, "vault_id");
        const std::string item_id = stringArgument(arguments, "item_id");
        auto item = client->Item(vault_id, item_id);
        if (!item) return writeJSON(errorReply(id, ErrorCode::RequestFailed));
        output.set("fields") = fieldMetadata(*item, vault_id, item_id);
        item->wipe();
    } else {
        return writeJSON(errorReply(id, ErrorCode::CapabilityUnknown));
    }
    JsonValue reply = JsonValue::object();
    reply.set("type") = "result";
    reply.set("invocation_id") = id;
    reply.set("status") = "success";
    reply.set("output") = std::move(output);
    writeJSON(reply);
}

void worker::resolveSecret(const request& r) {
    const std::string& id = r.request_id;
    if (!secretOut_ || id.empty() || !isInternalCapability(r.capability) || !validReference(r.reference)) {
        writeJSON(errorReply(id, ErrorCode::SecretChannelRequired));
        return;
    }
    // An id no frame can carry is refused before a token is spent on a
    // client and before the value exists.
    if (id.size() > kMaxFrameIdBytes) {
        writeJSON(errorReply(id, ErrorCode::SecretChannelFailed));
        return;
    }
    const std::shared_ptr<sdkClient> client = clientFor(r.connection);
    if (!client) {
        writeJSON(errorReply(id, ErrorCode::RequestFailed));
        return;
    }
    bool tooLarge = false;
    std::optional<std::string> value = client->Resolve(r.reference, tooLarge);
    if (!value) {
        writeJSON(errorReply(id, tooLarge ? ErrorCode::SecretTooLarge : ErrorCode::RequestFailed));
        return;
    }
    ErrorCode failure = ErrorCode::SecretChannelFailed;
    bool delivered = false;
    if (value->size() > kMaxSecretBytes) {
        failure = ErrorCode::SecretTooLarge;
    } else {
        delivered = writeSecretFrame(secretOut_, id, *value).empty();
    }
    secure_wipe(*value);
    if (!delivered) {
        writeJSON(errorReply(id, failure));
        return;
    }
    JsonValue reply = JsonValue::object();
    reply.set("type") = "broker.secret.resolved";
    reply.set("request_id") = id;
    reply.set("delivered") = true;
    writeJSON(reply);
}

void worker::provideCredential(const request& r) {
    const std::string& id = r.request_id;
    const bool in_range = r.byte_count >= 1 && r.byte_count <= kMaxCredentialBytes;
    if (!secretIn_ || !in_range) {
        writeJSON(errorReply(id, ErrorCode::CredentialChannelRequired));
        return;
    }
    // The Broker has written the announced bytes whatever we make of the
    // message: they are read (and wiped) even when it is refused, so the
    // next credential does not start with this one's leftovers.
    std::string token;
    const bool complete = readAnnounced(secretIn_, r.byte_count, token);
    if (r.credential_id != kServiceAccountCredential) {
        secure_wipe(token);
        writeJSON(errorReply(id, ErrorCode::CredentialChannelRequired));
        return;
    }
    // A token `op` could not be given in its environment would fail every
    // call; it is refused now, where the Broker can tell why.
    if (!complete || !platform::env_entry_fits(kServiceTokenVariable, token)) {
        secure_wipe(token);
        writeJSON(errorReply(id, ErrorCode::CredentialReadFailed));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        secure_wipe(serviceToken_);
        serviceToken_.reserve(token.size());
        serviceToken_.assign(token);
        client_.reset();  // the next call builds a client with the new token
        clientIdentity_.clear();
    }
    secure_wipe(token);
    JsonValue reply = JsonValue::object();
    reply.set("type") = "broker.credential.accepted";
    reply.set("request_id") = id;
    writeJSON(reply);
}

ServeEnd serve(worker& w, const ByteReader& in) {
    std::string pending;
    pending.reserve(kLineBufferStart);
    std::string chunk(kLineBufferStart, '\0');
    auto strip_cr = [](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    for (;;) {
        const std::int64_t n = in(chunk.data(), chunk.size());
        if (n < 0) return ServeEnd::ReadFailed;
        if (n == 0) {
            // The last line may end at the end of input.
            if (!pending.empty()) w.handle(strip_cr(pending));
            return ServeEnd::InputEnded;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (;;) {
            const std::size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            // The line with its line feed must fit the buffer.
            if (nl - start + 1 > kLineBufferMax) return ServeEnd::ReadFailed;
            w.handle(strip_cr(std::string_view(pending).substr(start, nl - start)));
            start = nl + 1;
        }
        pending.erase(0, start);
        if (pending.size() >= kLineBufferMax) return ServeEnd::ReadFailed;
    }
}

}  // namespace tarvikapp::sidecar
