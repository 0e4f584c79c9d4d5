// The stages of one exchange: connect within a fixed window, write the
// request line, read until a line feed. The time windows and what each
// failure means live here, once for every system; the platform only moves
// bytes against a deadline.
#include "broker/bridge/broker_client.h"

#include <cstring>

#include "core/secure_wipe.h"
#include "tarvik/platform/clock.h"

namespace tarvikapp {

namespace {

class PlatformChannel final : public PipeChannel {
public:
    platform::PipeConnect connect(const WideString& pipe_name, std::uint32_t wait_ms) override {
        return pipe_.connect(pipe_name, wait_ms);
    }
    platform::PipeIoResult write(const char* data, std::size_t size, std::uint64_t deadline_ms,
                                 const platform::PipeKeepWaiting& keep_waiting) override {
        return pipe_.write(data, size, deadline_ms, keep_waiting);
    }
    platform::PipeIoResult read(char* buffer, std::size_t size, std::uint64_t deadline_ms,
                                const platform::PipeKeepWaiting& keep_waiting) override {
        return pipe_.read(buffer, size, deadline_ms, keep_waiting);
    }
    void close() override { pipe_.close(); }

private:
    platform::BrokerPipeClient pipe_;
};

// Sleeps until the monotonic tick has moved on by `ms`: a coarse tick
// (Windows counts in steps of about 16 ms) must not make a pause look
// shorter than it was to the clock that reports elapsed_ms.
void pause_ms(std::uint32_t ms) {
    const std::uint64_t start = platform::monotonic_ms();
    for (std::uint64_t passed = 0; passed < ms; passed = platform::monotonic_ms() - start) {
        platform::sleep_ms(static_cast<std::uint32_t>(ms - passed));
    }
}

// Connects within the window: a missing pipe is tried three times with a
// short pause between (the Broker may be starting), a busy one up to three
// times with the platform's wait doing the waiting; anything else ends it.
// A call cancelled meanwhile makes no further attempt.
bool connect_within_window(PipeChannel& channel, const WideString& pipe_name, std::uint64_t start_ms,
                           const CallControl& control) {
    const std::uint64_t deadline = start_ms + kConnectWindowMs;
    int attempts = 0;
    for (;;) {
        const std::uint64_t now = platform::monotonic_ms();
        if (now >= deadline || control.cancelled()) return false;
        switch (channel.connect(pipe_name, static_cast<std::uint32_t>(deadline - now))) {
            case platform::PipeConnect::Connected:
                return true;
            case platform::PipeConnect::NotFound:
                if (attempts + 1 >= kConnectAttempts) return false;
                pause_ms(kMissingPipePauseMs);
                ++attempts;
                break;
            case platform::PipeConnect::Busy:
                if (++attempts >= kConnectAttempts) return false;
                break;
            case platform::PipeConnect::Failed:
                return false;
        }
    }
}

}  // namespace

BrokerReply BrokerClient::exchange(const WideString& pipe_name, const std::string& request,
                                   std::uint32_t io_time_limit_ms, CallControl& control) {
    if (pipe_name.empty() || request.empty() || control.cancelled()) return BrokerReply::unreachable();
    PlatformChannel channel;
    return exchange_over(channel, pipe_name, request, io_time_limit_ms, control);
}

BrokerReply BrokerClient::exchange_over(PipeChannel& channel, const WideString& pipe_name, const std::string& request,
                                        std::uint32_t io_time_limit_ms, CallControl& control) {
    if (pipe_name.empty() || request.empty() || control.cancelled()) return BrokerReply::unreachable();
    const std::uint64_t start = platform::monotonic_ms();
    const auto failure = [&](TransportStage stage) {
        channel.close();
        return BrokerReply::timed_out(stage, platform::monotonic_ms() - start);
    };
    const auto given_up = [&] {
        channel.close();
        return BrokerReply::unreachable();
    };
    const platform::PipeKeepWaiting keep_waiting = [&control] {
        if (control.cancelled()) return false;
        control.still_waiting("waiting for the Broker");
        return true;
    };

    if (!connect_within_window(channel, pipe_name, start, control)) {
        if (control.cancelled()) return given_up();
        return failure(TransportStage::PipeConnect);
    }

    // The line carries the Broker token: wiped once written.
    // Sized for the line feed up front: growing would leave a copy in freed memory.
    std::string line;
    line.reserve(request.size() + 1);
    line.append(request);
    if (line.back() != '\n') line.push_back('\n');
    const std::uint64_t io_deadline =
        platform::monotonic_ms() + (io_time_limit_ms == 0 ? kDefaultIoTimeLimitMs : io_time_limit_ms);
    const platform::PipeIoResult written = channel.write(line.data(), line.size(), io_deadline, keep_waiting);
    const std::size_t line_size = line.size();
    secure_wipe(line);
    if (written.status == platform::PipeIo::NoEvent || written.status == platform::PipeIo::Abandoned) {
        return given_up();
    }
    if (written.status != platform::PipeIo::Done || written.count != line_size) {
        return failure(TransportStage::PipeWrite);
    }

    std::string reply;
    bool timed_out = false;
    bool too_large = false;
    char chunk[kReadChunkBytes];
    for (;;) {
        const platform::PipeIoResult got = channel.read(chunk, sizeof chunk, io_deadline, keep_waiting);
        if (got.status == platform::PipeIo::Abandoned) return given_up();
        if (got.status == platform::PipeIo::WaitEnded) {
            timed_out = platform::monotonic_ms() >= io_deadline;
            break;
        }
        if (got.status != platform::PipeIo::Done || got.count == 0) break;
        const std::size_t searched = reply.size();
        reply.append(chunk, got.count);
        // The cap comes first: a line feed in a chunk that crosses it does
        // not save the reply.
        if (reply.size() > kReplyCapBytes) {
            too_large = true;
            break;
        }
        if (std::memchr(reply.data() + searched, '\n', got.count) != nullptr) break;
    }
    channel.close();

    if (timed_out) return BrokerReply::timed_out(TransportStage::BrokerResultWait, platform::monotonic_ms() - start);
    if (too_large) return BrokerReply::too_large();
    const std::size_t nl = reply.find('\n');
    if (nl != std::string::npos) reply.resize(nl);
    return BrokerReply::replied(std::move(reply));
}

}  // namespace tarvikapp
