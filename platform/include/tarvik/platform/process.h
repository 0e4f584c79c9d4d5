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
#include <string_view>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/utf.h"
#include "tarvik/platform/child.h"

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
    // The arguments after the program name (the child's argv[0] is always
    // `program`). POSIX passes them as argv as they are; Windows writes
    // them into one command line with append_command_line_argument.
    std::vector<std::string> args;
    // The child's environment is the parent's less every secret variable
    // this program reads (child_secret_variable below) and less every
    // variable whose name starts with one of `env_remove_prefixes` (ASCII
    // case ignored on Windows, where names are case-insensitive); then the
    // changes in `env` apply on top: a value sets, none unsets. A secret the
    // child needs on purpose is therefore passed through `env`.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::vector<std::string> env_remove_prefixes;
    std::filesystem::path working_directory;  // empty: the parent's
    ChildStream in = ChildStream::Pipe;
    ChildStream out = ChildStream::Pipe;
    ChildStream err = ChildStream::Null;
    // Keep the child and everything it starts together and bound to us, so
    // that kill(), release() and the destructor end every descendant, and
    // none outlives this process. Windows: a job object that ends the whole
    // tree when closed (a child that cannot be put in it is ended and the
    // start fails). Linux: a small supervisor process of ours is the
    // child's parent and a child subreaper, so descendants that leave the
    // child's process group or session (setsid) are still reparented to it
    // and ended; it ends them all when told to or when this process dies.
    bool contain = false;
    // Further open ends (HandleFile numbers, handle_file.h) the child
    // inherits under the same numbers; nothing else of ours is inherited.
    std::vector<std::uint64_t> inherit;
};

// Appends `argument` to a Windows command line so that the C runtime's
// parser (CommandLineToArgvW, and every program that splits its command
// line the same way) gives it back unchanged: a text without blanks or
// quotes goes as it is; any other is put in double quotes, '"' becoming
// '\"' and each run of backslashes right before a '"' or the closing quote
// doubled (backslashes elsewhere are literal). Every Windows start writes
// its program and arguments this way; the caller puts the blanks between.
inline void append_command_line_argument(WideString& line, std::u16string_view argument) {
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
        line += argument;
        return;
    }
    line += u'"';
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
}

// Whether `name` starts with `prefix`, ASCII case ignored.
inline bool env_name_has_prefix(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() && ascii_iequal(name.substr(0, prefix.size()), prefix);
}

// Whether `name` is one of the secret variables this program reads, which
// no child ever inherits unless it is passed on purpose: the Broker session
// token, the askpass passphrase and the sidecar's secret channel numbers.
// Case is ignored so that no spelling slips through on Windows.
inline bool child_secret_variable(std::string_view name) {
    return ascii_iequal(name, "TARVIK_BROKER_TOKEN") || ascii_iequal(name, "TARVIK_SSH_PASSPHRASE") ||
           env_name_has_prefix(name, "TARVIK_SECRET_");
}

// Whether the child must not inherit the parent's variable `name`.
inline bool child_drops_variable(std::string_view name, const std::vector<std::string>& remove_prefixes) {
    if (child_secret_variable(name)) return true;
    for (const std::string& prefix : remove_prefixes)
        if (env_name_has_prefix(name, prefix)) return true;
    return false;
}

// The real child: start() makes the process, then the Child methods drive
// it. ~ChildProcess kills a child still running and closes every handle.
class ChildProcess final : public Child {
public:
    ChildProcess();
    ~ChildProcess() override;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const SpawnOptions& options);
    // Why the last start failed, and the system's error code for it
    // (Windows: GetLastError; POSIX: errno), 0 when there is none.
    SpawnFailure failure() const;
    std::uint32_t start_error() const;

    // Whole-buffer write to the child's input; false on failure.
    bool write_input(const char* data, std::size_t size);
    std::int64_t write_input_some(const char* data, std::size_t size) override;
    void close_input() override;

    std::int64_t read_output(char* buffer, std::size_t size) override;
    std::int64_t output_available() override;
    std::int64_t read_error(char* buffer, std::size_t size) override;
    void close_output() override;

    std::optional<int> wait(std::uint32_t timeout_ms) override;
    // Like wait, but also returns (with none) as soon as output is waiting
    // or the output pipe has closed.
    std::optional<int> wait_or_output(std::uint32_t timeout_ms);
    unsigned wait_any(unsigned interest, std::uint32_t timeout_ms) override;
    void kill() override;
    void release() override;

private:
    // Closes every handle; `end` also ends a child still running.
    void close_all(bool end);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvikapp::platform
