// One request to the desktop application's Broker and one reply back, over
// a fresh connection each time.
//
// Every outcome is a BrokerReply: the reply line, an unreachable Broker, a
// timeout at one stage, or a reply too large to take. A request is never
// sent twice: once it has been written, a failure says the operation may
// have started.
//
// An exchange belongs to one call and watches its control: a call that is
// cancelled before it connects never reaches the Broker, and one that is
// cancelled while its request is written or its reply awaited gives the
// exchange up at once (the pending operation cancelled, the connection
// closed). The Broker may still act on a request it has read; the call
// sends no answer then, so what the exchange gives back is never shown.
// While it waits, the control hears "waiting for the Broker".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "broker/bridge/broker_call.h"
#include "core/call_control.h"
#include "core/utf.h"
#include "tarvik/platform/broker_pipe.h"

namespace tarvikapp {

inline constexpr std::uint64_t kConnectWindowMs = 5000;
inline constexpr int kConnectAttempts = 3;
inline constexpr std::uint32_t kMissingPipePauseMs = 50;
inline constexpr std::uint32_t kDefaultIoTimeLimitMs = 120000;
inline constexpr std::size_t kReadChunkBytes = 4096;
inline constexpr std::size_t kReplyCapBytes = 8388608;

// What one exchange needs from the operating system: the platform's pipe
// client, or a scripted one where a test must reach a branch that a real
// pipe cannot be made to take on demand.
class PipeChannel {
public:
    virtual ~PipeChannel() = default;
    virtual platform::PipeConnect connect(const WideString& pipe_name, std::uint32_t wait_ms) = 0;
    virtual platform::PipeIoResult write(const char* data, std::size_t size, std::uint64_t deadline_ms,
                                         const platform::PipeKeepWaiting& keep_waiting) = 0;
    virtual platform::PipeIoResult read(char* buffer, std::size_t size, std::uint64_t deadline_ms,
                                        const platform::PipeKeepWaiting& keep_waiting) = 0;
    virtual void close() = 0;
};

class BrokerClient {
public:
    // Unreachable at once for an empty name or request. `io_time_limit_ms`
    // bounds the write and the wait for the reply together; 0 means 120000.
    // A cancelled exchange gives Unreachable, which nobody reads.
    BrokerReply exchange(const WideString& pipe_name, const std::string& request, std::uint32_t io_time_limit_ms,
                         CallControl& control = uncancelled_call());

    // The same over a given channel.
    static BrokerReply exchange_over(PipeChannel& channel, const WideString& pipe_name, const std::string& request,
                                     std::uint32_t io_time_limit_ms, CallControl& control = uncancelled_call());
};

}  // namespace tarvikapp
