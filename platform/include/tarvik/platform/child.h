// A started child process seen through its three standard streams: what
// a caller needs to feed it, read it, wait for it and end it. The real
// one is ChildProcess (process.h); tests hand out scripted ones, so the
// code that drives a child never needs a real process to be tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarvikapp::platform {

// What Child::wait_any waits for and reports, as bits.
enum ChildEvent : unsigned {
    kChildOutput = 1,  // output to read, or the output pipe has closed
    kChildError = 2,   // the same for the error pipe
    kChildExited = 4,  // the child itself has ended (its exit code is known)
    kChildInput = 8,   // the input pipe may take more bytes
};

class Child {
public:
    Child() = default;
    // An implementation's destructor ends a child still running and closes
    // every handle, as kill() and then release() would.
    virtual ~Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes what the input pipe takes without blocking: the count (0 when
    // it is full), -1 on failure or when the child has closed its end.
    virtual std::int64_t write_input_some(const char* data, std::size_t size) = 0;
    virtual void close_input() = 0;

    // Blocking read of the child's output: count, 0 at end, -1 on failure.
    virtual std::int64_t read_output(char* buffer, std::size_t size) = 0;
    // Bytes ready to read without blocking; -1 when the pipe is closed
    // (and nothing is left) or on failure.
    virtual std::int64_t output_available() = 0;
    virtual std::int64_t read_error(char* buffer, std::size_t size) = 0;
    // Closes our end of the child's output; a child still writing then
    // gets a broken pipe instead of blocking on a full one.
    virtual void close_output() = 0;

    // Exit code once the child ended within `timeout_ms`, else none.
    virtual std::optional<int> wait(std::uint32_t timeout_ms) = 0;
    // Waits until one of the `interest` events (ChildEvent bits) holds or
    // `timeout_ms` passes; returns the events that hold (0 on timeout).
    // Pipes that are not open never count. One wait for all of them, so a
    // caller neither spins nor sleeps past output that has arrived.
    virtual unsigned wait_any(unsigned interest, std::uint32_t timeout_ms) = 0;
    // Ends the child (a contained one with everything it started).
    virtual void kill() = 0;
    // Closes every handle and forgets the child without ending it (a
    // contained child and its descendants are ended all the same).
    virtual void release() = 0;
};

}  // namespace tarvikapp::platform
