// Drives one started child through its pipes against one deadline and one
// cancel signal: writes a request while draining what the child writes (so
// a child that writes before it reads cannot deadlock us), and collects its
// output until the caller's condition holds, its pipes end, or it exits.
//
// For a call, every wait is cut into slices of at most kCallWaitSliceMs:
// between them the call's cancel flag is looked at and the call is told it
// is still waiting. A cancelled call ends the child (a contained one with all it
// started) and the driver says so; at the deadline the driver only
// returns, and the caller decides what that child gets.
//
// Portable: it knows the child only through platform::Child, so tests
// drive it with scripted children on a clock of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call_control.h"
#include "tarvik/platform/child.h"

namespace tarvikapp::platform {

inline constexpr std::uint64_t kNoDeadline = UINT64_MAX;

enum class DriveEnd {
    Done,       // the condition asked for holds (see the driver's state for which)
    Deadline,   // the deadline passed first; the child is as it was
    Cancelled,  // the call was cancelled; the child has been ended
    Failed,     // a read or a write failed
};

// When collect() stops, besides the sink asking it to.
enum CollectUntil : unsigned {
    // Every watched pipe has reached its end.
    kUntilStreamsEnd = 1,
    // The child has exited: what is already waiting in the watched pipes is
    // read, and no more, since a helper it left may hold them open.
    kUntilExit = 2,
};

struct DriveOptions {
    std::function<std::uint64_t()> now;  // milliseconds on the deadline's clock (required)
    std::uint64_t deadline_ms = kNoDeadline;
    const CallControl* call = nullptr;  // none: never cancelled, nobody told, no slices
    std::string waiting_for;            // what the call is told it waits on
    std::size_t read_size = 65536;      // the most one read takes
    bool secret = false;                // the read buffer is wiped after every use
};

class ChildDriver {
public:
    // Gets each piece read, with the pipe it came from (kChildOutput or
    // kChildError); false stops at once (Done, stopped() true).
    using Sink = std::function<bool(unsigned from, std::string_view bytes)>;

    ChildDriver(Child& child, DriveOptions options);
    ~ChildDriver();
    ChildDriver(const ChildDriver&) = delete;
    ChildDriver& operator=(const ChildDriver&) = delete;

    // Writes all of `bytes` to the child's input, reading what the child
    // writes meanwhile on the `drain` pipes into `sink`. Done once all is
    // written, or once the child has exited (input_refused() when its
    // input no longer took bytes); Failed when a write fails otherwise.
    DriveEnd write(std::string_view bytes, unsigned drain, const Sink& sink);

    // Reads the `streams` pipes into `sink` until `until` (CollectUntil
    // bits) holds or the sink stops.
    DriveEnd collect(unsigned streams, unsigned until, const Sink& sink);

    // Waits for the child to exit, at most `max_ms` and never past the
    // deadline: Done once it has, Deadline otherwise.
    DriveEnd wait_exit(std::uint32_t max_ms);

    std::size_t sent() const { return sent_; }
    bool input_refused() const { return input_refused_; }
    bool stopped() const { return stopped_; }
    // The pipes (ChildEvent bits) seen at their end.
    unsigned ended() const { return ended_; }
    // The exit code once the child has been seen to exit.
    const std::optional<int>& exit_code() const { return exit_code_; }

private:
    // Cancel, deadline and the call's "still waiting" between slices: the
    // slice to wait, or the end that applies now.
    std::optional<DriveEnd> check(std::uint32_t max_ms, std::uint32_t& slice);
    bool note_exit(unsigned ready);
    // One read of `which`: false when collecting must stop (`end` says why).
    bool take(unsigned which, const Sink& sink, DriveEnd& end);
    void wipe();

    Child& child_;
    DriveOptions options_;
    std::vector<char> buffer_;
    std::uint64_t last_told_;
    std::size_t sent_ = 0;
    bool input_refused_ = false;
    bool stopped_ = false;
    unsigned ended_ = 0;
    std::optional<int> exit_code_;
};

}  // namespace tarvikapp::platform
