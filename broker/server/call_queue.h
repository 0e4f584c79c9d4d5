// The tools/call requests read but not yet answered: they wait here in
// arrival order and run one at a time on the thread that calls run(), so
// their replies leave in the order of their requests, while the reader of
// the agent's lines goes on answering everything else.
//
// The reader push()es each call, cancel()s by request id and says when no
// more will come (close()); the running call's progress and its reply go
// out through the one writer. stop() ends everything at once (a write
// failed): queued calls are dropped and the running one is cancelled.
//
// Thread safety: every method may be called from any thread; run() from
// one thread only. A call owns its context; nothing it uses is shared
// with the reader but what is read-only after start-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "broker/server/call_context.h"
#include "broker/server/reply_writer.h"
#include "core/call_control.h"
#include "core/json_value.h"

namespace tarvikapp {

// Calls waiting at most: an agent keeps a few calls in flight, so this
// never makes a well-behaved client wait, while a flood holds no more than
// this many parsed requests (and their lines together no more than
// kQueuedCallBytes, beyond one call that may take a whole line alone).
inline constexpr std::size_t kQueuedCallsMax = 64;
inline constexpr std::size_t kQueuedCallBytes = std::size_t{32} << 20;
// How often a waiting call with a progress token tells the agent it is
// alive: well inside the five seconds a client may wait between two.
inline constexpr std::uint64_t kProgressIntervalMs = 1000;

struct QueuedCall {
    JsonValue id;
    JsonValue params;
    std::size_t bytes = 0;  // the request line's length, for the bound
};

class CallQueue {
public:
    CallQueue(const CallContextSource& source, ReplyWriter& writer) : source_(source), writer_(writer) {}
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Waits while the queue is full; false, with nothing queued, once the
    // queue has stopped.
    bool push(QueuedCall call);
    // The running or a queued call with this request id is cancelled: it
    // sends no reply, and a queued one never starts. Other ids: nothing.
    void cancel(const JsonValue& request_id);
    // No more calls come: run() returns once the queued ones are answered.
    void close();
    void stop();
    bool stopped() const;

    // Runs the calls in turn until the queue is closed and empty, or stops.
    void run();
    // Runs one call here and now (when no second thread could be had).
    void run_one(QueuedCall call);

private:
    // Runs `call` under `control` and writes its reply unless it was
    // cancelled meanwhile.
    void answer(QueuedCall& call, CallControl& control);

    const CallContextSource& source_;
    ReplyWriter& writer_;

    mutable std::mutex mutex_;
    std::condition_variable work_;   // a call queued, closed or stopped
    std::condition_variable space_;  // a call taken or dropped, or stopped
    std::deque<QueuedCall> calls_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    bool stopped_ = false;
    bool reader_waiting_ = false;   // in push(), for room
    bool runner_sleeping_ = false;  // in run(), for a call
    // calls_.size(), for a look without the lock.
    std::atomic<std::size_t> queued_{0};
    // The running call, while it may still be cancelled.
    const JsonValue* running_id_ = nullptr;
    CallControl* running_ = nullptr;
};

// Whether two request ids are the same id: same kind, same JSON text.
bool same_request_id(const JsonValue& a, const JsonValue& b);

}  // namespace tarvikapp
