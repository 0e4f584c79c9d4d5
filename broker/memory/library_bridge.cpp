// One bridge process and its line channel. A request is one line, written
// without blocking while the bridge's output is drained, so a bridge that
// does not read (or writes a lot before it reads) meets the same deadline
// as one that does not answer. The reply is awaited on the reply pipe
// (standard output and standard error together), so lines that are not the
// reply (banners, diagnostics, late replies to earlier requests) pass by.
#include "broker/memory/library_bridge.h"

#include <algorithm>
#include <filesystem>

#include "tarvik/platform/child_driver.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

namespace {

constexpr std::size_t kReadBytes = 4096;
constexpr std::uint32_t kStopWaitMs = 2000;

}  // namespace

bool read_bridge_reply(const std::string& line, std::int64_t id, bool& ok, JsonValue& result, std::string& error) {
    std::string parse_error;
    const JsonValue reply = parse_json(line, &parse_error);
    if (!parse_error.empty() || !reply.is_object() || !reply.contains("id")) return false;
    // Only the integer itself: 1e5 or 1.9 is no reply to request 1. JSON
    // writes an integer one way only, so its text decides.
    const JsonValue& reply_id = reply.get("id");
    if (!reply_id.is_number() || reply_id.text() != std::to_string(id)) return false;
    ok = reply.get("ok").as_bool(false);
    if (ok) {
        result = reply.get("result");
        error.clear();
        return true;
    }
    result = JsonValue();
    if (!reply.contains("error")) {
        error = "bridge returned ok=false";
        return true;
    }
    const JsonValue& e = reply.get("error");
    if (e.is_string() || e.is_number()) {
        error = e.text();
    } else if (e.is_bool()) {
        error = e.as_bool(false) ? "true" : "false";
    } else {
        error = "bridge error";
    }
    return true;
}

JsonValue exchange_with_bridge(platform::Child& child, JsonlDecoder& decoder, const std::string& line, std::int64_t id,
                               const std::function<std::uint64_t()>& now, std::uint64_t deadline,
                               const CallControl& call, std::string& error, BridgeAfter& after, BridgeExit* exit) {
    error.clear();
    after = BridgeAfter::Keep;
    if (exit) *exit = BridgeExit();
    platform::DriveOptions options;
    options.now = now;
    options.deadline_ms = deadline;
    options.call = &call;
    options.waiting_for = "waiting for the Memory bridge";
    options.read_size = kReadBytes;
    platform::ChildDriver driver(child, std::move(options));

    std::vector<std::string> lines;
    bool overflow = false;
    auto feed = [&](std::string_view bytes) {
        std::string decoder_error;
        if (decoder.feed(bytes.data(), bytes.size(), lines, &decoder_error)) return true;
        error = decoder_error.empty() ? "bridge decoder overflow" : decoder_error;
        overflow = true;
        return false;
    };
    // Lines before the reply pass by; the first reply to this id decides.
    bool found = false, ok = false;
    JsonValue result;
    auto scan = [&] {
        for (const std::string& reply_line : lines) {
            if (read_bridge_reply(reply_line, id, ok, result, error)) {
                found = true;
                break;
            }
            if (exit && tells_import_failure(reply_line)) exit->import_failure = true;
        }
        lines.clear();
        return found;
    };
    auto cancelled = [&] {
        after = BridgeAfter::Stop;
        error = "bridge request cancelled";
        return JsonValue();
    };

    // What it writes while the request goes in is kept for the reply's
    // search: no reply can come before the whole line is in.
    platform::DriveEnd end =
        driver.write(line, platform::kChildOutput, [&](unsigned, std::string_view bytes) { return feed(bytes); });
    if (overflow) return JsonValue();
    switch (end) {
        case platform::DriveEnd::Done:
            break;  // written, or it has exited: its exit is told below
        case platform::DriveEnd::Cancelled:
            return cancelled();
        case platform::DriveEnd::Deadline:
            // Half a line is in its input: this bridge is out of step for
            // good, so it goes, and the next request starts a new one.
            after = BridgeAfter::Stop;
            error = "bridge request timed out";
            return JsonValue();
        case platform::DriveEnd::Failed:
            after = BridgeAfter::Broken;
            error = "failed to write to bridge";
            return JsonValue();
    }

    if (!scan()) {
        // Once it has exited, what is waiting is still read: a reply
        // written just before the exit counts.
        end = driver.collect(platform::kChildOutput, platform::kUntilStreamsEnd | platform::kUntilExit,
                             [&](unsigned, std::string_view bytes) { return feed(bytes) && !scan(); });
        if (overflow) return JsonValue();
        if (!found) {
            if (end == platform::DriveEnd::Cancelled) return cancelled();
            if (end == platform::DriveEnd::Deadline) {
                error = "bridge request timed out";
                return JsonValue();
            }
            // Gone, or its pipe at an end: a pipe at its end with the
            // process gone is an exit too.
            end = driver.exit_code() ? platform::DriveEnd::Done : driver.wait_exit(kStopWaitMs);
            if (end == platform::DriveEnd::Cancelled) return cancelled();
            if (end == platform::DriveEnd::Done) {
                after = BridgeAfter::Exited;
                error = "bridge process exited";
                if (exit) exit->code = driver.exit_code();
            } else {
                error = "PeekNamedPipe failed";
            }
            return JsonValue();
        }
    }
    if (ok) return result;
    if (error.empty()) error = "bridge error";
    return JsonValue();
}

LibraryBridge::LibraryBridge(BridgeSearch search) : search_(std::move(search)) {}

LibraryBridge::~LibraryBridge() {
    stop_bridge();
}

bool LibraryBridge::running() {
    return process_ && !process_->wait(0);
}

LibraryBridge::Tried LibraryBridge::try_launch(const BridgeLaunch& launch, const std::string& line, std::int64_t id,
                                               std::uint64_t deadline, JsonValue& result, std::string& error,
                                               std::string& unusable) {
    platform::SpawnOptions options;
    options.program = std::filesystem::path(launch.executable);
    options.args = launch.arguments;
    options.in = platform::ChildStream::Pipe;
    options.out = platform::ChildStream::Pipe;
    options.err = platform::ChildStream::Output;
    options.contain = true;
    // Never the inherited directory: see bridge_locate.cpp. The launch was
    // found only because this folder is an absolute path.
    options.working_directory = std::filesystem::path(bridge_directory(search_));
    platform::StartFailure failure;
    std::unique_ptr<platform::Child> child = search_.host->start_child(options, failure);
    if (!child) {
        if (launch.interpreter) {
            // The next way is tried; an interpreter without pipes leaves no
            // text of its own.
            unusable = failure.kind == platform::SpawnFailure::Pipe ? std::string()
                                                                    : "Python probe could not start (Windows error " +
                                                                          std::to_string(failure.system_error) + ")";
            return Tried::Unusable;
        }
        state_ = BridgeState::Failed;
        switch (failure.kind) {
            case platform::SpawnFailure::Pipe:
                last_error_ = "CreatePipe failed";
                break;
            case platform::SpawnFailure::Job:
                last_error_ = "CreateJobObject failed";
                break;
            default:
                last_error_ = "CreateProcess failed";
                error = "CreateProcess failed for VORLEN bridge";
                return Tried::StartFailed;
        }
        error = last_error_;
        return Tried::StartFailed;
    }
    process_ = std::move(child);
    state_ = BridgeState::Running;
    BridgeExit exit;
    result = exchange(line, id, deadline, error, &exit);
    // An interpreter that cannot import the library exits before it
    // answers, with Python's import failure among what it wrote; one that
    // imported it and failed later is a bridge that failed.
    if (launch.interpreter && exit.code && exit.import_failure) {
        stop_bridge();
        state_ = BridgeState::Unavailable;
        unusable = "Python could not import VORLEN (exit " + std::to_string(*exit.code) + ")";
        error.clear();
        return Tried::Unusable;
    }
    return Tried::Answered;
}

JsonValue LibraryBridge::start_and_send(const std::string& line, std::int64_t id, std::uint64_t deadline,
                                        std::string& error, bool& sent) {
    sent = true;
    stop_bridge();
    last_error_.clear();
    JsonValue result;
    std::string unusable;
    // The launch that worked before goes first while what decided it holds;
    // when it no longer starts or imports, the ways are found again.
    if (search_.remembered) {
        if (const std::optional<BridgeLaunch> kept = search_.remembered->recall(*search_.host)) {
            if (try_launch(*kept, line, id, deadline, result, error, unusable) == Tried::Answered) return result;
            search_.remembered->forget();
            stop_bridge();
            state_ = BridgeState::Unavailable;
            last_error_.clear();
            error.clear();
        }
    }
    BridgePlan plan = plan_library_bridge(search_);
    std::string failure = plan.failure;
    for (const BridgeLaunch& launch : plan.launches) {
        switch (try_launch(launch, line, id, deadline, result, error, unusable)) {
            case Tried::Answered:
                if (search_.remembered) search_.remembered->remember(launch, std::move(plan.key));
                return result;
            case Tried::StartFailed:
                sent = false;
                return JsonValue();
            case Tried::Unusable:
                failure = unusable;
                continue;
        }
    }
    sent = false;
    if (failure.empty()) failure = kVorlenNotInstalled;
    state_ = BridgeState::Unavailable;
    last_error_ = failure;
    error = failure;
    return JsonValue();
}

void LibraryBridge::stop_bridge() {
    if (process_) {
        process_->close_input();  // the bridge sees the end of its input
        process_->kill();
        process_->wait(kStopWaitMs);
        process_.reset();  // closes the reply pipe and the job with what is left in it
    }
    decoder_ = JsonlDecoder();
    if (state_ == BridgeState::Running) state_ = BridgeState::Stopped;
}

JsonValue LibraryBridge::send_request(const std::string& method, const JsonValue& params, std::int32_t timeout_ms,
                                      std::string& error) {
    error.clear();
    const std::uint64_t deadline =
        search_.host->monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
    // The id is taken only once a bridge got the request: a start that
    // failed leaves the numbering as it was.
    const std::int64_t id = next_id_;
    JsonValue request = JsonValue::object();
    request.set("id") = id;
    request.set("method") = method;
    request.set("params") = params.is_null() ? JsonValue::object() : params;
    std::string line = dump(request);
    if (line.empty() || line.back() != '\n') line += '\n';
    if (running()) {
        ++next_id_;
        return exchange(line, id, deadline, error);
    }
    bool sent = false;
    JsonValue result = start_and_send(line, id, deadline, error, sent);
    if (sent) ++next_id_;
    return result;
}

JsonValue LibraryBridge::exchange(const std::string& line, std::int64_t id, std::uint64_t deadline, std::string& error,
                                  BridgeExit* exit) {
    const platform::Host& host = *search_.host;
    BridgeAfter after = BridgeAfter::Keep;
    JsonValue result = exchange_with_bridge(
        *process_, decoder_, line, id, [&host] { return host.monotonic_ms(); }, deadline, *search_.control, error,
        after, exit);
    switch (after) {
        case BridgeAfter::Keep:
            break;
        case BridgeAfter::Stop:
            stop_bridge();
            break;
        case BridgeAfter::Exited:
            state_ = BridgeState::Stopped;
            break;
        case BridgeAfter::Broken:
            state_ = BridgeState::Failed;
            break;
    }
    return result;
}

JsonValue LibraryBridge::library_call(const JsonValue& params, std::int32_t timeout_ms, std::string& error) {
    const std::string operation = params.get("operation").as_string();
    JsonValue result = send_request("library", params, timeout_ms, error);
    if (result.is_null() && (operation == "search" || operation == "recent" || operation == "get") &&
        error.find("unknown method: library") != std::string::npos) {
        error.clear();
        result = send_request(operation, params, timeout_ms, error);
    }
    return result;
}

}  // namespace tarvikapp
