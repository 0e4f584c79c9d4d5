#include "broker/server/call_queue.h"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "broker/server/dispatcher.h"
#include "tarvik/platform/clock.h"

namespace tarvikapp {

namespace {

constexpr auto kRunnerSpin = std::chrono::microseconds(200);

// A progress token the agent can match: a string, or an integer number.
bool usable_progress_token(const JsonValue& token) {
    if (token.is_string()) return true;
    if (!token.is_number()) return false;
    std::string_view text = token.text();
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Tells the agent, at most every kProgressIntervalMs, that the call is
// still waiting. Runs on the call's thread, before its reply, so nothing
// of it can follow the reply; a cancelled call says nothing more.
class ProgressReporter {
public:
    ProgressReporter(const JsonValue& token, ReplyWriter& writer, CallControl& control)
        : token_(token), writer_(writer), control_(control), last_ms_(platform::monotonic_ms()) {}

    void operator()(std::string_view what) {
        if (control_.cancelled()) return;
        const std::uint64_t now = platform::monotonic_ms();
        if (now - last_ms_ < kProgressIntervalMs) return;
        last_ms_ = now;
        JsonValue note = JsonValue::object();
        note.set("jsonrpc") = "2.0";
        note.set("method") = "notifications/progress";
        JsonValue& params = note.set("params");
        params.set("progressToken") = token_;
        params.set("progress") = ++sent_;
        params.set("message") = what;
        // Nobody hears the call any more: it need not go on.
        if (!writer_.write_line(dump(note))) control_.cancel();
    }

private:
    const JsonValue& token_;
    ReplyWriter& writer_;
    CallControl& control_;
    std::uint64_t last_ms_;
    std::int64_t sent_ = 0;
};

}  // namespace

bool same_request_id(const JsonValue& a, const JsonValue& b) {
    if (a.kind() != b.kind()) return false;
    if (a.is_string() || a.is_number()) return a.text() == b.text();
    return dump(a) == dump(b);
}

bool CallQueue::push(QueuedCall call) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto room = [&] {
        if (stopped_ || calls_.empty()) return true;
        return calls_.size() < kQueuedCallsMax && bytes_ + call.bytes <= kQueuedCallBytes;
    };
    if (!room()) {
        reader_waiting_ = true;
        space_.wait(lock, room);
        reader_waiting_ = false;
    }
    if (stopped_) return false;
    bytes_ += call.bytes;
    calls_.push_back(std::move(call));
    queued_.store(calls_.size(), std::memory_order_release);
    if (runner_sleeping_) work_.notify_one();
    return true;
}

void CallQueue::cancel(const JsonValue& request_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (running_ != nullptr && same_request_id(*running_id_, request_id)) {
        running_->cancel();
        return;
    }
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (!same_request_id(it->id, request_id)) continue;
        bytes_ -= it->bytes;
        calls_.erase(it);
        queued_.store(calls_.size(), std::memory_order_release);
        space_.notify_all();
        return;
    }
}

void CallQueue::close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    work_.notify_all();
}

void CallQueue::stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    calls_.clear();
    bytes_ = 0;
    queued_.store(0, std::memory_order_release);
    if (running_ != nullptr) running_->cancel();
    work_.notify_all();
    space_.notify_all();
}

bool CallQueue::stopped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void CallQueue::run() {
    for (;;) {
        // An agent that waits for each answer sends its next call a few
        // tens of microseconds after it: looking for it a little while
        // before going to sleep spares that call a wake-up. Only where the
        // reader has a processor of its own to run on meanwhile.
        static const bool spin = std::thread::hardware_concurrency() > 1;
        const auto spin_until = std::chrono::steady_clock::now() + kRunnerSpin;
        for (unsigned n = 1; spin && queued_.load(std::memory_order_acquire) == 0; ++n) {
            if (n % 64 == 0 && std::chrono::steady_clock::now() >= spin_until) break;
        }
        QueuedCall call;
        CallControl control;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto ready = [&] { return stopped_ || closed_ || !calls_.empty(); };
            if (!ready()) {
                runner_sleeping_ = true;
                work_.wait(lock, ready);
                runner_sleeping_ = false;
            }
            if (stopped_ || calls_.empty()) return;
            call = std::move(calls_.front());
            calls_.pop_front();
            bytes_ -= call.bytes;
            queued_.store(calls_.size(), std::memory_order_release);
            running_id_ = &call.id;
            running_ = &control;
            // A reader held back by a full queue is let go once half of it
            // has drained, not for every call taken.
            if (reader_waiting_ && calls_.size() <= kQueuedCallsMax / 2) space_.notify_all();
        }
        answer(call, control);
    }
}

void CallQueue::run_one(QueuedCall call) {
    CallControl control;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        running_id_ = &call.id;
        running_ = &control;
    }
    answer(call, control);
}

void CallQueue::answer(QueuedCall& call, CallControl& control) {
    const JsonValue& token = call.params.get("_meta").get("progressToken");
    ProgressReporter progress(token, writer_, control);
    if (usable_progress_token(token)) control.waiting = std::ref(progress);
    std::string reply = answer_tool_call(call.id, call.params, source_, control);
    {
        // Once the call is no longer running a cancellation finds nothing,
        // so the reply is either dropped here or written exactly once.
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = nullptr;
        running_id_ = nullptr;
        if (control.cancelled() || stopped_) return;
    }
    writer_.write_line(std::move(reply));
}

}  // namespace tarvikapp
