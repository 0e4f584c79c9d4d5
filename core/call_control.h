// What a running tool call shares with the reader of the agent's lines:
// a cancel flag the reader sets when the agent cancels the call, and a
// hook the call's long waits (a child, the Broker) invoke while they wait,
// so the server can tell the agent the call is alive.
//
// Thread safety: `cancel()` and `cancelled()` may be called from any
// thread. `waiting` is set before the call starts and only invoked on the
// call's own thread. A wait never sleeps longer than kCallWaitSliceMs
// between looks at the flag, so a cancellation is seen promptly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tarvikapp {

inline constexpr std::uint32_t kCallWaitSliceMs = 50;

class CallControl {
public:
    CallControl() = default;
    CallControl(const CallControl&) = delete;
    CallControl& operator=(const CallControl&) = delete;

    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    // Called by a wait with a short text of what it waits on ("waiting for
    // the Broker"), at most every kCallWaitSliceMs; empty: nobody listens.
    void still_waiting(std::string_view what) const {
        if (waiting) waiting(what);
    }
    std::function<void(std::string_view)> waiting;

private:
    std::atomic<bool> cancelled_{false};
};

// A control that is never cancelled and reports to nobody: for callers
// outside a tool call (benchmarks, the sidecar, tests that do not cancel).
inline CallControl& uncancelled_call() {
    static CallControl control;
    return control;
}

}  // namespace tarvikapp
