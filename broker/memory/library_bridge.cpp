// One bridge process and its line channel. A request is one line, written
// without blocking while the bridge's output is drained, so a bridge that
// does not read (or writes a lot before it reads) meets the same deadline
// as one that does not answer. The reply is awaited on the reply pipe
// (standard output and standard error together), so lines that are not the
// reply (banners, diagnostics, late replies to earlier requests) pass by.
#include "broker/memory/library_bridge.h"

#include <algorithm>
#include <filesystem>

#include "tarvik/platform/clock.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

namespace {

constexpr std::size_t kReadBytes = 4096;
constexpr std::uint32_t kStopWaitMs = 2000;

std::uint32_t ms_until(std::uint64_t deadline) {
    const std::uint64_t now = platform::monotonic_ms();
    return now >= deadline ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, UINT32_MAX - 1));
}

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

LibraryBridge::LibraryBridge(BridgeSearch search) : search_(std::move(search)) {}

LibraryBridge::~LibraryBridge() {
    stop_bridge();
}

bool LibraryBridge::running() {
    return process_ && !process_->wait(0);
}

bool LibraryBridge::start_bridge(WideString& error) {
    stop_bridge();
    last_error_.clear();
    const BridgeLaunch launch = locate_library_bridge(search_);
    if (!launch.available) {
        state_ = BridgeState::Unavailable;
        last_error_ = launch.failure;
        error = utf8_to_wide(launch.failure);
        return false;
    }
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
                error = u"CreateProcess failed for VORLEN bridge";
                return false;
        }
        error = utf8_to_wide(last_error_);
        return false;
    }
    process_ = std::move(child);
    state_ = BridgeState::Running;
    return true;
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
        platform::monotonic_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
    if (!running()) {
        WideString start_error;
        if (!start_bridge(start_error)) {
            error = wide_to_utf8(start_error);
            if (error.empty()) error = last_error_;
            if (error.empty()) error = "VORLEN not installed";
            return JsonValue();
        }
    }
    const std::int64_t id = next_id_++;
    JsonValue request = JsonValue::object();
    request.set("id") = id;
    request.set("method") = method;
    request.set("params") = params.is_null() ? JsonValue::object() : params;
    std::string line = dump(request);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::vector<std::string> pending;
    if (!write_request(line, deadline, pending, error)) return JsonValue();
    return await_reply(id, deadline, pending, error);
}

bool LibraryBridge::read_waiting_output(std::vector<std::string>& lines, std::string& error) {
    char buffer[kReadBytes];
    std::int64_t waiting = 0;
    while ((waiting = process_->output_available()) > 0) {
        const std::size_t want =
            waiting < static_cast<std::int64_t>(kReadBytes) ? static_cast<std::size_t>(waiting) : kReadBytes;
        const std::int64_t n = process_->read_output(buffer, want);
        if (n <= 0) break;
        std::string decoder_error;
        if (!decoder_.feed(buffer, static_cast<std::size_t>(n), lines, &decoder_error)) {
            error = decoder_error.empty() ? "bridge decoder overflow" : decoder_error;
            return false;
        }
    }
    return true;
}

bool LibraryBridge::write_request(const std::string& line, std::uint64_t deadline, std::vector<std::string>& pending,
                                  std::string& error) {
    std::size_t sent = 0;
    for (;;) {
        const std::int64_t n = process_->write_input_some(line.data() + sent, line.size() - sent);
        if (n < 0) {
            // The bridge closed its input (it may have exited): what it wrote
            // before is still read, and its exit is reported from there.
            if (process_->wait(0)) return true;
            error = "failed to write to bridge";
            state_ = BridgeState::Failed;
            return false;
        }
        sent += static_cast<std::size_t>(n);
        if (sent == line.size()) return true;
        const std::uint32_t left = ms_until(deadline);
        if (left == 0) {
            // Half a line is in its input: this bridge is out of step for
            // good, so it goes, and the next request starts a new one.
            stop_bridge();
            error = "bridge request timed out";
            return false;
        }
        const unsigned ready =
            process_->wait_any(platform::kChildInput | platform::kChildOutput | platform::kChildExited, left);
        if ((ready & platform::kChildOutput) && !read_waiting_output(pending, error)) return false;
        if (ready & platform::kChildExited) return true;
    }
}

JsonValue LibraryBridge::await_reply(std::int64_t id, std::uint64_t deadline, std::vector<std::string>& pending,
                                     std::string& error) {
    std::vector<std::string> lines = std::move(pending);
    for (;;) {
        for (const std::string& reply_line : lines) {
            bool ok = false;
            JsonValue result;
            if (!read_bridge_reply(reply_line, id, ok, result, error)) continue;
            if (ok) return result;
            if (error.empty()) error = "bridge error";
            return JsonValue();
        }
        lines.clear();
        if (platform::monotonic_ms() >= deadline) {
            error = "bridge request timed out";
            return JsonValue();
        }
        // Whether the bridge has gone is asked before the pipe is looked
        // at, and acted on only when the pipe holds nothing more: a reply
        // written just before the exit is still read.
        const bool exited = !process_ || process_->wait(0).has_value();
        const std::int64_t waiting = process_ ? process_->output_available() : -1;
        if (waiting > 0) {
            if (!read_waiting_output(lines, error)) return JsonValue();
            continue;
        }
        if (exited || (waiting < 0 && process_->wait(kStopWaitMs).has_value())) {
            // A pipe at its end with the process gone is an exit too.
            state_ = BridgeState::Stopped;
            error = "bridge process exited";
            return JsonValue();
        }
        if (waiting < 0) {
            error = "PeekNamedPipe failed";
            return JsonValue();
        }
        process_->wait_any(platform::kChildOutput | platform::kChildExited, ms_until(deadline));
    }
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
