// The library bridge: a child process that answers Memory queries over
// one-line JSON requests and replies. This file finds the ways to run it,
// remembers the one that worked for later calls, and drives one bridge
// process for the length of one Memory tool call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/call_control.h"
#include "core/json_value.h"
#include "core/jsonl_decoder.h"
#include "core/utf.h"
#include "tarvik/platform/host.h"

namespace tarvikapp {

inline constexpr const char* kVorlenNotInstalled =
    "VORLEN not installed (vorlen / python -m kmq_vorlen.bridge not found)";
inline constexpr const char* kVorlenNoOwnFolder =
    "VORLEN not available: the program's own folder is unknown, so no bridge is started";

struct BridgeLaunch {
    bool available = false;
    WideString executable;
    std::vector<std::string> arguments;  // after the program name
    std::string failure;                 // why nothing was found, when not available
    // An interpreter running the library's module or the adapter: it may
    // turn out unable to import the library, which it shows by exiting
    // before it answers, with Python's import failure in its output.
    bool interpreter = false;
};

// What decided the ways to run the bridge: the program's own folder, the
// folders the program search looks in, the registered interpreters, and
// every file the decision looked at with what it was then. Another call
// that finds all of these the same would decide the same, so it may start
// the launch that worked without searching again. A program newly placed
// in a folder already on the search path is not seen until a start fails.
struct BridgeLaunchKey {
    WideString folder;
    std::vector<WideString> program_folders;
    std::vector<WideString> registered;
    std::vector<std::pair<WideString, platform::FileType>> looked_at;

    // Whether `host` still answers every part the same (a few file
    // checks; no search).
    bool holds(const platform::Host& host) const;
};

// The launch that last worked, kept for the life of the process by the one
// who builds the calls' searches. Thread safety: every member may be
// called from any thread.
class BridgeLaunchMemory {
public:
    // The remembered launch when its key still holds on `host`.
    std::optional<BridgeLaunch> recall(const platform::Host& host) const;
    void remember(const BridgeLaunch& launch, BridgeLaunchKey key);
    void forget();

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<BridgeLaunch, BridgeLaunchKey>> kept_;
};

// What a Memory call is given from outside: the host the bridge is looked
// for and started on (the program's own folder is its own_folder(), which
// must be an absolute path, or nothing is looked up beside the program and
// nothing starts: a relative or empty one would mean the current
// directory), the call's control, and where a launch that worked is
// remembered (none: every call locates afresh).
struct BridgeSearch {
    // Never defaulted: whoever builds the search says which machine.
    const platform::Host* host = nullptr;
    CallControl* control = &uncancelled_call();
    BridgeLaunchMemory* remembered = nullptr;
};

// The ways to run the bridge, in the order they are tried: the VORLEN
// executable shipped beside the program; the adapter beside it, run by
// each interpreter found (the one beside an installed VORLEN, python,
// python3, py, the registered ones); an installed VORLEN; the library's
// module run by python, python3 or py. Nothing is started here. Empty with
// `failure` set when there is none; `key` says what decided the list.
struct BridgePlan {
    std::vector<BridgeLaunch> launches;
    std::string failure;
    BridgeLaunchKey key;
};
BridgePlan plan_library_bridge(const BridgeSearch& search);

// The folder the bridge is looked for in and runs in: the host's own
// folder; empty when that is not an absolute path.
WideString bridge_directory(const BridgeSearch& search);

// Whether a line a bridge wrote before it exited tells that its
// interpreter could not import the library (Python's own texts for a
// module that is missing or fails to import).
bool tells_import_failure(std::string_view line);

// How a bridge that exited without a reply went: its exit code, and
// whether a line it wrote told of a failed import (tells_import_failure).
struct BridgeExit {
    std::optional<int> code;
    bool import_failure = false;
};

enum class BridgeState { Unavailable, Stopped, Running, Failed };

class LibraryBridge {
public:
    explicit LibraryBridge(BridgeSearch search);
    ~LibraryBridge();
    LibraryBridge(const LibraryBridge&) = delete;
    LibraryBridge& operator=(const LibraryBridge&) = delete;

    void stop_bridge();
    // The reply's result, or null with `error` set.
    JsonValue send_request(const std::string& method, const JsonValue& params, std::int32_t timeout_ms,
                           std::string& error);
    // A Memory operation: the general "library" method, and for search,
    // recent and get the per-operation method when the bridge has no
    // general one.
    JsonValue library_call(const JsonValue& params, std::int32_t timeout_ms, std::string& error);

    BridgeState state() const { return state_; }
    const std::string& last_error() const { return last_error_; }

private:
    bool running();
    // How one launch went for the first request of a started bridge.
    enum class Tried { Answered, StartFailed, Unusable };
    Tried try_launch(const BridgeLaunch& launch, const std::string& line, std::int64_t id, std::uint64_t deadline,
                     JsonValue& result, std::string& error, std::string& unusable);
    // Starts a bridge for the request `line` and sends it: the remembered
    // launch, else each way in turn; `sent` when a bridge took it.
    JsonValue start_and_send(const std::string& line, std::int64_t id, std::uint64_t deadline, std::string& error,
                             bool& sent);
    JsonValue exchange(const std::string& line, std::int64_t id, std::uint64_t deadline, std::string& error,
                       BridgeExit* exit = nullptr);

    BridgeSearch search_;
    std::unique_ptr<platform::Child> process_;
    std::int64_t next_id_ = 1;
    BridgeState state_ = BridgeState::Unavailable;
    std::string last_error_;
    JsonlDecoder decoder_;
};

// One line from the bridge read as a reply to request `id`: false when it
// is not a reply to that request. Otherwise `ok`, and the result or the
// error text.
bool read_bridge_reply(const std::string& line, std::int64_t id, bool& ok, JsonValue& result, std::string& error);

// What a bridge gets after an exchange that ended without a reply.
enum class BridgeAfter {
    Keep,    // still in step: the next request may use it
    Stop,    // half a request in its input, or the call cancelled: it is ended
    Exited,  // it has gone
    Broken,  // its input could not be written
};

// One request on a running bridge: `line` (the request numbered `id`)
// written while its output is drained into `decoder`, then its reply
// awaited, against `deadline` on the clock `now` reads and the call's
// cancel flag. Lines that are not the reply pass by. The reply's result,
// or null with `error` set and `after` saying what the bridge should get.
JsonValue exchange_with_bridge(platform::Child& child, JsonlDecoder& decoder, const std::string& line, std::int64_t id,
                               const std::function<std::uint64_t()>& now, std::uint64_t deadline,
                               const CallControl& call, std::string& error, BridgeAfter& after,
                               BridgeExit* exit = nullptr);

}  // namespace tarvikapp
