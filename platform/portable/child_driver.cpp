/*
 * Feeds a child's input, hands its output to a sink and waits for its exit, under one deadline and
 * an optional call that can cancel. The loops of write, collect and wait_exit ask check whether to
 * go on and for how long, then wait on the child for at most that slice; write and collect pass
 * ready streams to take. Ended streams and the exit code are kept between calls, so a collect can
 * follow a write.
 */
#include "tarvik/platform/child_driver.h"

#include <algorithm>

#include "core/secure_wipe.h"

namespace tarvikapp::platform {

// The buffer holds at least one byte, since a read of size 0 could return 0 and pass for the end
// of the stream. Its size comes from options_, which must therefore be declared before buffer_.
ChildDriver::ChildDriver(Child& child, DriveOptions options)
    : child_(child), options_(std::move(options)), buffer_(std::max<std::size_t>(options_.read_size, 1)) {
    last_told_ = options_.now();
}

ChildDriver::~ChildDriver() {
    if (options_.secret) secure_wipe(buffer_.data(), buffer_.size());
}

// Cancellation kills the child, but a passed deadline leaves it running for the caller to deal
// with.
std::optional<DriveEnd> ChildDriver::check(std::uint32_t max_ms, std::uint32_t& slice) {
    const CallControl* call = options_.call;
    if (call && call->cancelled()) {
        child_.kill();
        return DriveEnd::Cancelled;
    }
    const std::uint64_t now = options_.now();
    if (now >= options_.deadline_ms) return DriveEnd::Deadline;
    if (call && now - last_told_ >= kCallWaitSliceMs) {
        call->still_waiting(options_.waiting_for);
        last_told_ = now;
    }
    // Without a call nothing needs a look between slices: one wait until
    // something happens or the deadline.
    const std::uint64_t longest = call ? kCallWaitSliceMs : std::uint64_t(UINT32_MAX) - 1;
    // The deadline is still ahead here, so the subtraction cannot wrap: with 30 ms left, the slice
    // is at most 30.
    slice = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({longest, options_.deadline_ms - now, static_cast<std::uint64_t>(max_ms)}));
    return std::nullopt;
}

bool ChildDriver::note_exit(unsigned ready) {
    if (!(ready & kChildExited)) return false;
    if (!exit_code_) exit_code_ = child_.wait(0);
    return exit_code_.has_value();
}

// False tells the caller to return `end`: Failed for a read error, Done when the sink wants no
// more. The view the sink gets is valid only during its call.
bool ChildDriver::take(unsigned which, const Sink& sink, DriveEnd& end) {
    const std::int64_t n = which == kChildOutput ? child_.read_output(buffer_.data(), buffer_.size())
                                                 : child_.read_error(buffer_.data(), buffer_.size());
    if (n < 0) {
        end = DriveEnd::Failed;
        return false;
    }
    if (n == 0) {
        ended_ |= which;
        return true;
    }
    const std::size_t got = static_cast<std::size_t>(n);
    const bool going = sink(which, std::string_view(buffer_.data(), got));
    if (options_.secret) secure_wipe(buffer_.data(), got);
    if (going) return true;
    stopped_ = true;
    end = DriveEnd::Done;
    return false;
}

// Done does not mean that all was sent: it is also returned once the child has exited, so sent_
// holds the true count.
DriveEnd ChildDriver::write(std::string_view bytes, unsigned drain, const Sink& sink) {
    sent_ = 0;
    input_refused_ = false;
    drain &= kChildOutput | kChildError;
    for (;;) {
        if (sent_ < bytes.size()) {
            const std::int64_t n = child_.write_input_some(bytes.data() + sent_, bytes.size() - sent_);
            if (n < 0) {
                // Its input is closed: a child that has exited says the
                // rest; any other failure is ours to report.
                if (!exit_code_) exit_code_ = child_.wait(0);
                if (!exit_code_) return DriveEnd::Failed;
                input_refused_ = true;
                return DriveEnd::Done;
            }
            sent_ += static_cast<std::size_t>(n);
        }
        if (sent_ == bytes.size()) return DriveEnd::Done;
        std::uint32_t slice = 0;
        if (const auto end = check(UINT32_MAX, slice)) return *end;
        const unsigned open = drain & ~ended_;
        const unsigned ready = child_.wait_any(kChildInput | open | (exit_code_ ? 0u : kChildExited), slice);
        // Draining between writes keeps a child that is blocked on a full output pipe from never
        // getting to its input.
        for (const unsigned which : {kChildOutput, kChildError}) {
            DriveEnd end = DriveEnd::Done;
            if ((ready & open & which) && !take(which, sink, end)) return end;
        }
        if (note_exit(ready) || exit_code_) return DriveEnd::Done;
    }
}

DriveEnd ChildDriver::collect(unsigned streams, unsigned until, const Sink& sink) {
    streams &= kChildOutput | kChildError;
    // Once it has exited, only what already waits is read.
    auto read_waiting = [&](DriveEnd& end) {
        // Zero-time waits are used because a descendant may still hold the pipe open, and waiting
        // for its end could then outlast the child.
        for (const unsigned which : {kChildOutput, kChildError})
            while ((streams & ~ended_ & which) && (child_.wait_any(which, 0) & which))
                if (!take(which, sink, end)) return false;
        return true;
    };
    for (;;) {
        const unsigned open = streams & ~ended_;
        if ((until & kUntilStreamsEnd) && open == 0) return DriveEnd::Done;
        if ((until & kUntilExit) && exit_code_) {
            DriveEnd end = DriveEnd::Done;
            read_waiting(end);
            return end;
        }
        const unsigned interest = open | (exit_code_ ? 0u : kChildExited);
        if (interest == 0) return DriveEnd::Done;  // its pipes have ended and its exit is known
        std::uint32_t slice = 0;
        if (const auto end = check(UINT32_MAX, slice)) return *end;
        const unsigned ready = child_.wait_any(interest, slice);
        for (const unsigned which : {kChildOutput, kChildError}) {
            DriveEnd end = DriveEnd::Done;
            if ((ready & open & which) && !take(which, sink, end)) return end;
        }
        // Noted after the reads; the next round then picks up what is still waiting.
        note_exit(ready);
    }
}

DriveEnd ChildDriver::wait_exit(std::uint32_t max_ms) {
    const std::uint64_t until = options_.now() + max_ms;
    for (;;) {
        if (!exit_code_) exit_code_ = child_.wait(0);
        if (exit_code_) return DriveEnd::Done;
        const std::uint64_t now = options_.now();
        // With max_ms 0 the child is polled once and Deadline returned if it still runs.
        if (now >= until) return DriveEnd::Deadline;
        std::uint32_t slice = 0;
        if (const auto end =
                check(static_cast<std::uint32_t>(std::min<std::uint64_t>(until - now, UINT32_MAX - 1)), slice))
            return *end;
        exit_code_ = child_.wait(slice);
    }
}

}  // namespace tarvikapp::platform
