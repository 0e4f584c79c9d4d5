// Child processes with pipes to their standard streams.
//
// The parent's ends of every pipe are never inherited by other children;
// the child gets no console window. Used by tools that start helpers
// (search engine, bridges) and by the end-to-end tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/utf.h"

namespace tarvikapp::platform {

enum class ChildStream {
    Pipe,     // a pipe whose other end the parent holds
    Null,     // the null device
    Missing,  // no handle at all (POSIX: the descriptor is closed)
    Broken,   // a pipe whose other end is already closed
    Inherit,  // the parent's own stream
    Output,   // standard error only: wherever standard output goes
};

enum class SpawnFailure {
    None,
    Pipe,     // a pipe could not be created
    Process,  // the program could not be started
    Job,      // the container for a `contain`ed child could not be made
};

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> args;  // arguments after the program name
    // Environment changes on top of the parent's: a value sets, none unsets.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::filesystem::path working_directory;  // empty: the parent's
    ChildStream in = ChildStream::Pipe;
    ChildStream out = ChildStream::Pipe;
    ChildStream err = ChildStream::Null;
    // When not empty: the whole command line, program first, quoted the way
    // the Windows C runtime splits it; `args` is then not used. Windows
    // passes it unchanged; POSIX splits it by the same rules into argv, so
    // the child sees the same arguments on both.
    WideString command_line;
    // Keep the child and everything it starts together and bound to us:
    // Windows puts it in a job object that ends the whole tree when closed
    // (and in a new process group); POSIX gives it a process group of its
    // own, which kill() and the destructor end as a whole, and a
    // parent-death signal, so it never outlives this process.
    bool contain = false;
    // Further open ends (HandleFile numbers, handle_file.h) the child
    // inherits under the same numbers; nothing else of ours is inherited.
    std::vector<std::uint64_t> inherit;
};

class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();  // kills a child still running and closes every handle
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const SpawnOptions& options);
    // Why the last start failed, and the system's error code for it
    // (Windows: GetLastError; POSIX: errno), 0 when there is none.
    SpawnFailure failure() const;
    std::uint32_t start_error() const;

    // Whole-buffer write to the child's input; false on failure.
    bool write_input(const char* data, std::size_t size);
    void close_input();

    // Blocking read of the child's output: count, 0 at end, -1 on failure.
    std::int64_t read_output(char* buffer, std::size_t size);
    // Bytes ready to read without blocking; -1 when the pipe is closed
    // (and nothing is left) or on failure.
    std::int64_t output_available();
    std::int64_t read_error(char* buffer, std::size_t size);
    // Closes our end of the child's output; a child still writing then
    // gets a broken pipe instead of blocking on a full one.
    void close_output();

    // Exit code once the child ended within `timeout_ms`, else none.
    std::optional<int> wait(std::uint32_t timeout_ms);
    // Like wait, but also returns (with none) as soon as output is waiting
    // or the output pipe has closed.
    std::optional<int> wait_or_output(std::uint32_t timeout_ms);
    void kill();
    // Closes every handle and forgets the child without ending it.
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvikapp::platform
