// The Broker's endpoint, `\\.\pipe\TarvikQueryBroker.<token>`, spelled
// by broker_pipe_name alone.
//
// The client side offers the primitives one exchange is made of: a single
// connection attempt, and one write or one read bounded by a deadline on
// the monotonic clock (clock.h). The decisions between them (attempt
// counting, pauses, what a failure means) belong to the caller, so they
// are the same code on every system.
//
// Windows: a named pipe opened for overlapped I/O. A pending operation is
// either completed or cancelled, and after a cancel we wait for it without
// limit, so its buffer and event are never released while the system may
// still write to them.
// POSIX: a Unix-domain stream socket with the pipe's name (the part after
// `\\.\pipe\`) in $XDG_RUNTIME_DIR, else /tmp. A name holding '/', '\' or
// NUL names no endpoint: it could point outside that folder.
//
// The server side is for the stand-in Broker and tests: one connection at a
// time, blocking calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/secure_wipe.h"
#include "core/utf.h"

namespace tarvikapp::platform {

// What every pipe name starts with; on POSIX the rest names the socket.
inline constexpr std::u16string_view kPipeNamePrefix = u"\\\\.\\pipe\\";

// The Broker's pipe for the session `token`. The name carries the token,
// so it is built in a buffer sized once (no reallocation leaves a copy
// behind) and the converted token is wiped; the caller wipes the name.
inline WideString broker_pipe_name(std::string_view token) {
    constexpr std::u16string_view kBroker = u"TarvikQueryBroker.";
    WideString wide_token = utf8_to_wide(token);
    WideString name;
    name.reserve(kPipeNamePrefix.size() + kBroker.size() + wide_token.size());
    name.append(kPipeNamePrefix).append(kBroker).append(wide_token);
    secure_wipe(wide_token);
    return name;
}

enum class PipeConnect {
    Connected,
    NotFound,  // no such endpoint (yet)
    Busy,      // the endpoint was taken between waiting for it and opening it
    Failed,    // anything else, a wait that ran out included
};

enum class PipeIo {
    Done,       // `count` bytes moved; a read of 0 bytes is the end of data
    Ended,      // failed at once (closed by the other side, or an error)
    WaitEnded,  // went pending and did not complete: the deadline came, or
                // it failed while pending; it is cancelled and finished
    NoEvent,    // the wait event could not be created; nothing was issued
    Abandoned,  // the caller's keep_waiting said no while it was pending;
                // it is cancelled and finished
};

// Asked about every kCallWaitSliceMs while a write or read is pending:
// false gives the operation up. Empty: the wait runs to its deadline.
using PipeKeepWaiting = std::function<bool()>;

struct PipeIoResult {
    PipeIo status = PipeIo::Ended;
    std::size_t count = 0;
};

class BrokerPipeClient {
public:
    BrokerPipeClient();
    ~BrokerPipeClient();  // closes
    BrokerPipeClient(const BrokerPipeClient&) = delete;
    BrokerPipeClient& operator=(const BrokerPipeClient&) = delete;

    // One attempt: wait at most `wait_ms` (at least 1) for the endpoint to
    // take a client, then open it. Nothing stays open unless Connected.
    PipeConnect connect(const WideString& pipe_name, std::uint32_t wait_ms);

    // One write of all `size` bytes, or one read of at most `size` bytes,
    // waiting for completion until the tick `deadline_ms`, or until
    // `keep_waiting` gives it up (the caller then closes the connection).
    PipeIoResult write(const char* data, std::size_t size, std::uint64_t deadline_ms,
                       const PipeKeepWaiting& keep_waiting = {});
    PipeIoResult read(char* buffer, std::size_t size, std::uint64_t deadline_ms,
                      const PipeKeepWaiting& keep_waiting = {});

    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class BrokerPipeServer {
public:
    BrokerPipeServer();
    ~BrokerPipeServer();  // closes and removes the endpoint
    BrokerPipeServer(const BrokerPipeServer&) = delete;
    BrokerPipeServer& operator=(const BrokerPipeServer&) = delete;

    // Creates the endpoint; clients can connect once this returns true.
    bool listen(const WideString& pipe_name);
    // Waits for the next client.
    bool accept();
    // Blocking read on the current connection: count, 0 when the client has
    // gone, -1 on failure.
    std::int64_t read(char* buffer, std::size_t size);
    // Writes all bytes; false when the client has gone.
    bool write(const char* data, std::size_t size);
    // Ends the current connection; what was written stays readable by the
    // client until it has read it.
    void disconnect();

    // Takes the endpoint's only free slot with a connection of our own, so
    // clients find it busy until release().
    bool occupy();
    void release();

    // Removes the endpoint's name so no new client finds it; safe to call
    // from another thread just before the process ends.
    void remove_name();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvikapp::platform
