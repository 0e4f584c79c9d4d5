// The library bridge: a child process that answers Memory queries over
// one-line JSON requests and replies. This file finds a way to run it,
// proves that a Python interpreter can import the library, and drives one
// bridge process for the length of one Memory tool call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
};

// What a Memory call is given from outside: the host the bridge is looked
// for and started on (the program's own folder is its own_folder(), which
// must be an absolute path, or nothing is looked up beside the program and
// nothing starts: a relative or empty one would mean the current
// directory), the call's control, and how long a probe may take; tests
// shorten the limits.
struct BridgeSearch {
    // Never defaulted: whoever builds the search says which machine.
    const platform::Host* host = nullptr;
    CallControl* control = &uncancelled_call();
    std::uint32_t probe_wait_ms = 8000;
    std::uint32_t probe_grace_ms = 1000;  // after ending a hung probe
};

BridgeLaunch locate_library_bridge(const BridgeSearch& search);

// The folder the bridge is looked for in and runs in: the host's own
// folder; empty when that is not an absolute path.
WideString bridge_directory(const BridgeSearch& search);

// Runs `interpreter -c "import kmq_vorlen.bridge"` with the null device as
// input, in `working_directory`. On success the launch becomes the module
// run of that interpreter; on failure its failure text says why (empty
// when the pipe could not be made).
bool probe_python_bridge(const WideString& interpreter, BridgeLaunch& launch, const BridgeSearch& search);

enum class BridgeState { Unavailable, Stopped, Running, Failed };

class LibraryBridge {
public:
    explicit LibraryBridge(BridgeSearch search);
    ~LibraryBridge();
    LibraryBridge(const LibraryBridge&) = delete;
    LibraryBridge& operator=(const LibraryBridge&) = delete;

    bool start_bridge(WideString& error);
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
                               const CallControl& call, std::string& error, BridgeAfter& after);

}  // namespace tarvikapp
