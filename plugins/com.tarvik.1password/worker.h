// The sidecar's one worker: it reads control lines, answers each on one
// line, delivers secrets over the secret channel and keeps the one cached
// 1Password client with the pending service token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "control_messages.h"
#include "sdk_client.h"
#include "secret_frame.h"

namespace tarvikapp::sidecar {

// One read of at most `size` bytes: count, 0 at the end, -1 on failure.
using ByteReader = std::function<std::int64_t(char* buffer, std::size_t size)>;

inline constexpr std::size_t kLineBufferStart = 65536;
inline constexpr std::size_t kLineBufferMax = 1048576;
inline constexpr std::int64_t kMaxCredentialBytes = 1048576;
inline constexpr const char* kServiceAccountCredential = "onepassword-service-account";
// Where `op` finds the service-account token; a token must fit one entry.
inline constexpr const char* kServiceTokenVariable = "OP_SERVICE_ACCOUNT_TOKEN";

class worker {
public:
    // `secretIn` / `secretOut` empty: that direction of the channel is absent.
    worker(ByteWriter out, ByteReader secretIn, ByteWriter secretOut, clientFactory newClient);
    ~worker();

    // Answers one control line (without its line ending).
    void handle(std::string_view line);

    // The cached client for `config`, or a new one (see the cache rules in
    // the .cpp); null when none can be had.
    std::shared_ptr<sdkClient> clientFor(const connectionConfig& config);

private:
    void invoke(const request& r);
    void resolveSecret(const request& r);
    void provideCredential(const request& r);
    void writeJSON(const JsonValue& reply);

    ByteWriter out_;
    ByteReader secretIn_;
    ByteWriter secretOut_;
    clientFactory newClient_;

    std::mutex mu_;  // guards the three below
    std::shared_ptr<sdkClient> client_;
    std::string clientIdentity_;
    std::string serviceToken_;
};

enum class ServeEnd { InputEnded, ReadFailed };

// Reads lines from `in` until it ends (one carriage return before a line
// feed is dropped; the last line may lack its line feed) and hands each to
// the worker. A line that does not fit the 1 MiB buffer, its line ending
// included, or a failed read ends it with ReadFailed.
ServeEnd serve(worker& w, const ByteReader& in);

}  // namespace tarvikapp::sidecar
