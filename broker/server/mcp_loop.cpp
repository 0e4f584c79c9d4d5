// Two threads. The reader reads chunks, cuts lines and answers every line
// that is not a tool call at once (initialize, ping, tools/list, errors),
// so the agent is heard and answered while a call runs; tool calls go to
// the call queue, which runs them one at a time, in arrival order, on the
// thread that entered the loop. A cancellation reaches the queue from the
// reader directly. Every line goes out through the one writer.
//
// The loop ends when the input ends (or a line overflows) and the queued
// calls are answered, or at once when a write fails: a failed write means
// nobody reads our answers, so the running call is cancelled, the queued
// ones dropped, and the reader, which may sit in a read that only the
// agent can end, is left to the process's end.
#include "broker/server/mcp_loop.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "broker/bridge/call_broker.h"
#include "broker/server/call_queue.h"
#include "broker/server/dispatcher.h"
#include "broker/server/environment_context.h"
#include "broker/server/reply_writer.h"
#include "core/jsonl_decoder.h"
#include "core/secure_wipe.h"
#include "core/utf.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/host.h"
#include "tarvik/platform/stdio.h"

namespace tarvikapp {

namespace {

// How long a loop that ends on a failed write waits for the reader to see
// it before leaving it behind.
constexpr auto kReaderGrace = std::chrono::milliseconds(1000);

// What the reader and the calls' thread share. Held by a shared pointer so
// that a reader left behind still has it; `source` is the caller's and is
// touched only under `gate` while the queue has not stopped.
struct Session {
    Session(const McpStreams& s, const CallContextSource& context)
        : streams(s), source(context), writer(s.write), queue(context, writer) {
        writer.on_failure = [this] { queue.stop(); };
    }

    const McpStreams streams;
    const CallContextSource& source;
    ReplyWriter writer;
    CallQueue queue;

    // Held by the reader while it handles lines, never while it reads.
    std::mutex gate;

    std::mutex ended_mutex;
    std::condition_variable ended_changed;
    bool reader_ended = false;
    int reader_code = kExitEndOfInput;
};

// One line: answered here, queued, or a cancellation passed on. False once
// the loop is over (a write failed, or the queue stopped).
bool take_line(Session& s, const std::string& line, bool inline_calls) {
    try {
        McpMessage message = read_mcp_message(line, s.source);
        switch (message.kind) {
            case McpMessage::Kind::Answered:
                return !message.reply || s.writer.write_line(std::move(*message.reply));
            case McpMessage::Kind::Cancel:
                s.queue.cancel(message.id);
                return true;
            case McpMessage::Kind::ToolCall: {
                QueuedCall call{std::move(message.id), std::move(message.params), line.size()};
                if (inline_calls) {
                    s.queue.run_one(std::move(call));
                    return !s.writer.failed();
                }
                return s.queue.push(std::move(call));
            }
        }
    } catch (const std::bad_alloc&) {
        // Not even the error reply fitted: send the fixed one.
        return s.writer.write_whole(kOutOfMemoryLine);
    }
    return true;
}

// Reads until the input ends, a line overflows or the loop is over; the
// code is the loop's unless a write failed.
int read_lines(Session& s, bool inline_calls) {
    JsonlDecoder decoder;
    std::vector<char> buffer(8192);
    std::vector<std::string> lines;
    for (;;) {
        const std::int64_t n = s.streams.read(buffer.data(), buffer.size());
        if (n <= 0) return kExitEndOfInput;
        const std::lock_guard<std::mutex> gate(s.gate);
        if (s.queue.stopped()) return kExitEndOfInput;
        lines.clear();
        try {
            if (!decoder.feed(buffer.data(), static_cast<std::size_t>(n), lines)) return kExitLineOverflow;
        } catch (const std::bad_alloc&) {
            // The line being gathered is lost: answer it and start afresh.
            decoder = JsonlDecoder();
            if (!s.writer.write_whole(kOutOfMemoryLine)) return kExitEndOfInput;
            continue;
        }
        for (const std::string& line : lines)
            if (!take_line(s, line, inline_calls)) return kExitEndOfInput;
    }
}

void reader_thread(const std::shared_ptr<Session>& s) {
    const int code = read_lines(*s, false);
    s->queue.close();
    const std::lock_guard<std::mutex> lock(s->ended_mutex);
    s->reader_code = code;
    s->reader_ended = true;
    s->ended_changed.notify_all();
}

}  // namespace

int run_mcp_loop(const McpStreams& streams, const CallContextSource& source) {
    const auto session = std::make_shared<Session>(streams, source);
    Session& s = *session;
    std::thread reader;
    try {
        reader = std::thread(reader_thread, session);
    } catch (const std::system_error&) {
        // No second thread: each call runs as it is read, as it always could.
        const int code = read_lines(s, true);
        return s.writer.failed() ? kExitWriteFailed : code;
    }
    s.queue.run();
    if (!s.writer.failed()) {
        // The input ended and every queued call is answered.
        reader.join();
        return s.reader_code;
    }
    // A write failed. Once the gate has been held here, the reader sees the
    // stopped queue before it touches the caller's source again.
    s.queue.stop();
    { const std::lock_guard<std::mutex> gate(s.gate); }
    std::unique_lock<std::mutex> lock(s.ended_mutex);
    if (s.ended_changed.wait_for(lock, kReaderGrace, [&] { return s.reader_ended; })) {
        lock.unlock();
        reader.join();
    } else {
        lock.unlock();
        reader.detach();
    }
    return kExitWriteFailed;
}

std::int32_t run_broker_mcp_helper() {
    if (!platform::stdin_present() || !platform::stdout_present()) return kExitMissingHandle;

    std::string token = platform::env_fixed("TARVIK_BROKER_TOKEN", 256);
    if (token.empty()) return kExitNoToken;
    // The endpoint's name carries the token: it and the token are wiped
    // when the loop ends, whichever way it ends.
    const platform::Host& host = platform::system_host();
    WideString pipe_name = host.broker_endpoint(token);
    struct WipeOnExit {
        std::string& token;
        WideString& pipe_name;
        ~WipeOnExit() {
            secure_wipe(token);
            secure_wipe(pipe_name);
        }
    } wipe_on_exit{token, pipe_name};
    const EnvironmentContextSource source(
        host, [&pipe_name, &token](const BrokerRequest& request, CallControl& control) {
            return call_broker(pipe_name, token, request, kBrokerTimeLimitMs, control);
        });
    const McpStreams streams{platform::read_stdin, platform::write_stdout};
    return run_mcp_loop(streams, source);
}

}  // namespace tarvikapp
