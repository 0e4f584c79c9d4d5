#include "control_messages.h"

#include <charconv>
#include <vector>

#include "core/ascii.h"
#include "core/utf.h"

namespace tarvikapp::sidecar {

namespace {

// Text as a JSON peer expects it: valid UTF-8, each malformed part U+FFFD.
std::string valid_utf8(std::string_view s) {
    return wide_to_utf8(utf8_to_wide(s));
}

// The member of `object` that a field named `name` takes: every member
// whose name matches in any letter case must have an acceptable type; an
// exact match wins over the others, else the last of them in key order.
// Sets *bad when a match has the wrong type.
const JsonValue* find_member(const JsonValue& object, std::string_view name, bool (*acceptable)(const JsonValue&),
                             bool* bad) {
    const JsonValue* found = nullptr;
    bool exact = false;
    for (const auto& m : object.members()) {
        if (!ascii_iequal(m.key, name)) continue;
        if (!acceptable(m.value)) *bad = true;
        if (exact) continue;
        found = &m.value;
        exact = m.key == name;
    }
    return found;
}

bool string_or_null(const JsonValue& v) {
    return v.is_string() || v.is_null();
}
bool object_or_null(const JsonValue& v) {
    return v.is_object() || v.is_null();
}
bool anything(const JsonValue&) {
    return true;
}

// A whole number that fits a signed 64-bit integer: no fraction, no exponent.
bool int64_or_null(const JsonValue& v) {
    if (v.is_null()) return true;
    if (!v.is_number()) return false;
    const std::string& t = v.text();
    std::int64_t out = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

void read_string(const JsonValue& object, std::string_view name, std::string& out, bool* bad) {
    if (const JsonValue* v = find_member(object, name, string_or_null, bad); v && v->is_string())
        out = valid_utf8(v->text());
}

}  // namespace

std::optional<request> decodeRequest(std::string_view line) {
    std::string error;
    JsonValue doc = parse_json(line, &error);
    if (!error.empty()) return std::nullopt;
    request r;
    if (doc.is_null()) return r;  // a null message is an empty one
    if (!doc.is_object()) return std::nullopt;
    // The message held the arguments too, which may be secrets.
    struct WipeDoc {
        JsonValue& doc;
        ~WipeDoc() { doc.wipe(); }
    } wipe_doc{doc};
    bool bad = false;
    read_string(doc, "type", r.type, &bad);
    read_string(doc, "request_id", r.request_id, &bad);
    read_string(doc, "invocation_id", r.invocation_id, &bad);
    read_string(doc, "capability", r.capability, &bad);
    read_string(doc, "reference", r.reference, &bad);
    read_string(doc, "credential_id", r.credential_id, &bad);
    if (const JsonValue* v = find_member(doc, "arguments", anything, &bad)) r.arguments = *v;
    if (const JsonValue* v = find_member(doc, "byte_count", int64_or_null, &bad); v && v->is_number() && !bad)
        r.byte_count = v->as_int64(0);
    if (const JsonValue* ctx = find_member(doc, "context", object_or_null, &bad); ctx && ctx->is_object()) {
        if (const JsonValue* cfg = find_member(*ctx, "connection_config", object_or_null, &bad);
            cfg && cfg->is_object()) {
            read_string(*cfg, "auth_method", r.connection.auth_method, &bad);
            read_string(*cfg, "account", r.connection.account, &bad);
        }
    }
    if (bad) return std::nullopt;
    return r;
}

std::string encodeReply(const JsonValue& reply) {
    // '<', '>' and '&' can only occur inside strings, so escaping them in
    // the finished text is the same as escaping them while writing.
    const std::string text = valid_utf8(dump(reply));
    std::string line;
    line.reserve(text.size() + 1);
    for (const char c : text) {
        switch (c) {
            case '<':
                line += "\\u003c";
                break;
            case '>':
                line += "\\u003e";
                break;
            case '&':
                line += "\\u0026";
                break;
            default:
                line += c;
        }
    }
    line += '\n';
    return line;
}

JsonValue errorReply(std::string_view id, ErrorCode code) {
    struct Row {
        const char* code;
        const char* message;
        const char* category;
    };
    static const Row kRows[] = {
        {"PLUGIN_PROTOCOL_INVALID", "Invalid control message.", "validation"},
        {"PLUGIN_PROTOCOL_UNSUPPORTED", "Unsupported control message.", "validation"},
        {"PLUGIN_BROKER_INTERNAL_REQUIRED", "This capability is available only to the Broker.", "authorization"},
        {"PLUGIN_CAPABILITY_UNKNOWN", "Unknown capability.", "validation"},
        {"ONEPASSWORD_REQUEST_FAILED", "1Password could not complete the request.", "provider"},
        {"ONEPASSWORD_SECRET_CHANNEL_REQUIRED", "Secure secret resolution is unavailable.", "authorization"},
        {"ONEPASSWORD_SECRET_TOO_LARGE", "Resolved value exceeds the secure channel limit.", "validation"},
        {"ONEPASSWORD_SECRET_CHANNEL_FAILED", "Could not deliver the resolved value.", "runtime"},
        {"ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED", "Secure credential channel is unavailable.", "authentication"},
        {"ONEPASSWORD_CREDENTIAL_READ_FAILED", "Could not receive the credential.", "authentication"},
    };
    const Row& row = kRows[static_cast<int>(code)];
    JsonValue reply = JsonValue::object();
    reply.set("type") = "error";
    reply.set("invocation_id") = std::string(id);
    reply.set("request_id") = std::string(id);
    JsonValue& error = reply.set("error");
    error.set("code") = row.code;
    error.set("message") = row.message;
    error.set("category") = row.category;
    error.set("recoverable") = true;
    return reply;
}

bool isInternalCapability(std::string_view capability) {
    for (const char* name : kInternalCapabilities)
        if (capability == name) return true;
    return false;
}

}  // namespace tarvikapp::sidecar
