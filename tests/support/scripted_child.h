// Scripted children for tests: a platform::Child that writes what its
// script says when the script says it, on a clock the test owns, so the
// code that drives a child is tested without a real process.
//
// Time is simulated: a wait on a scripted child that has nothing to report
// moves the clock to the child's next event (a chunk, its exit) or by the
// whole timeout, never sleeps. A read that a real pipe would block forever
// on (no more output will ever come, yet the pipe stays open) returns -1
// and is recorded, so a test sees the hang instead of having it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/platform/child.h"

namespace tarvikapp::testing {

// Milliseconds that only move when a test or a scripted child moves them.
// Safe to read from another thread (a reaper looking at a child).
class ScriptClock {
public:
    std::uint64_t now() const { return now_.load(std::memory_order_acquire); }
    void advance(std::uint64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }
    // Moves the clock forward to `t`; never back.
    void advance_to(std::uint64_t t) {
        std::uint64_t seen = now_.load(std::memory_order_acquire);
        while (seen < t && !now_.compare_exchange_weak(seen, t, std::memory_order_acq_rel)) {
        }
    }
    // A callable for code that takes a clock.
    std::function<std::uint64_t()> callable() const {
        return [this] { return now(); };
    }

private:
    std::atomic<std::uint64_t> now_{0};
};

struct ChildScript {
    struct Chunk {
        std::uint64_t at_ms = 0;  // clock time the child writes it
        std::string bytes;
        bool to_error = false;    // standard error instead of output
        bool read_fails = false;  // the read that reaches it fails (its bytes are never seen)
    };
    std::vector<Chunk> chunks;

    // When the child exits: none means once its last chunk is written (a
    // flooding child: never). A chunk after the exit is never written.
    std::optional<std::uint64_t> exit_at_ms;
    bool never_exits = false;
    int exit_code = 0;
    int killed_code = 137;

    // After its exit a helper it started keeps its output and error pipes
    // open: they never reach their end (until kill() ends the helper too).
    bool holds_pipes = false;
    // A child that never reads takes `input_room` bytes (a pipe's buffer)
    // and then no more.
    bool reads_input = true;
    std::size_t input_room = 65536;
    // Non-empty: once its chunks are out it writes this text over and
    // over until its output is closed or it is killed; each read of it
    // moves the clock by a millisecond.
    std::string flood;
    // Whether closing our end of its output ends it at its next write, as
    // a broken pipe does.
    bool stops_on_broken_pipe = true;
    // Its answer to each whole line written to its input (empty: none),
    // written at the moment the line is complete.
    std::function<std::string(const std::string& line)> reply;
};

// What happened to a scripted child; shared, so a test can look at it after
// the child was handed on or destroyed.
class ChildRecord {
public:
    std::string written() const {
        std::lock_guard<std::mutex> guard(lock_);
        return written_;
    }
    void append_written(const char* data, std::size_t size) {
        std::lock_guard<std::mutex> guard(lock_);
        written_.append(data, size);
    }

    std::atomic<int> kills{0};
    std::atomic<bool> input_closed{false};
    std::atomic<bool> output_closed{false};
    std::atomic<bool> released{false};
    std::atomic<bool> destroyed{false};
    // Destroyed while still running (which ends a real child): a caller
    // that meant to leave it running did not.
    std::atomic<bool> ended_by_destructor{false};
    // A read or wait that would never have returned.
    std::atomic<bool> blocked_forever{false};
    std::atomic<std::uint64_t> flooded{0};  // bytes of flood read

private:
    mutable std::mutex lock_;
    std::string written_;
};

class ScriptedChild final : public platform::Child {
public:
    // Without a clock the child keeps one of its own.
    explicit ScriptedChild(ChildScript script, ScriptClock* clock = nullptr);
    ~ScriptedChild() override;

    const std::shared_ptr<ChildRecord>& record() const { return record_; }
    ScriptClock& clock() { return *clock_; }

    std::int64_t write_input_some(const char* data, std::size_t size) override;
    void close_input() override;
    std::int64_t read_output(char* buffer, std::size_t size) override;
    std::int64_t output_available() override;
    std::int64_t read_error(char* buffer, std::size_t size) override;
    void close_output() override;
    std::optional<int> wait(std::uint32_t timeout_ms) override;
    unsigned wait_any(unsigned interest, std::uint32_t timeout_ms) override;
    void kill() override;
    void release() override;

private:
    struct Stream {
        std::deque<ChildScript::Chunk> chunks;  // by time
        std::size_t offset = 0;                 // read of the front chunk
        bool closed = false;                    // our end
    };
    std::uint64_t now() const { return clock_->now(); }
    std::optional<std::uint64_t> exit_time() const;
    bool exited() const;
    // The next time something happens (a chunk, the exit), if ever.
    std::optional<std::uint64_t> next_event() const;
    bool due(const Stream& s) const;
    bool flooding(const Stream& s) const;
    bool at_end(const Stream& s) const;
    std::int64_t read(Stream& s, char* buffer, std::size_t size);
    unsigned ready(unsigned interest) const;
    bool input_open() const;

    ChildScript script_;
    std::unique_ptr<ScriptClock> own_clock_;
    ScriptClock* clock_;
    std::shared_ptr<ChildRecord> record_ = std::make_shared<ChildRecord>();
    Stream out_, err_;
    bool input_closed_ = false;
    std::size_t input_taken_ = 0;
    std::string line_;                       // input since the last line feed
    std::optional<std::uint64_t> ended_at_;  // killed, or stopped by a broken pipe
    std::optional<int> ended_code_;
    std::size_t flood_at_ = 0;
    bool released_ = false;
    bool helpers_ended_ = false;  // killed: no helper holds the pipes
};

}  // namespace tarvikapp::testing
