// Starts the stand-in Broker on a fresh endpoint and reads what it reports.
// Header-only and free of the test framework, so the benchmarks use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/self.h"

namespace tarvikapp::testing {

// A token no other test program will pick, so parallel runs never share
// an endpoint.
inline std::string random_token() {
    static std::mt19937_64 rng(std::random_device{}() ^ platform::monotonic_ms());
    const char* digits = "0123456789abcdef";
    std::string t = "t-";
    std::uint64_t v = rng();
    for (int i = 0; i < 16; ++i, v >>= 4)
        t.push_back(digits[v & 15]);
    return t;
}

inline WideString broker_pipe_name(const std::string& token) {
    return utf8_to_wide("\\\\.\\pipe\\TarvikQueryBroker." + token);
}

class StandInBroker {
public:
    explicit StandInBroker(const std::string& script, std::string token = random_token()) : token_(std::move(token)) {
        platform::SpawnOptions s;
        const auto self = platform::own_executable_path();
        s.program = self.parent_path() / ("broker_standin" + self.extension().string());
        s.args = {script};
        s.env = {{"TARVIK_BROKER_TOKEN", token_}};
        ready_ = child_.start(s) && next_event(20000).get("ready").as_bool(false);
    }
    ~StandInBroker() { stop(); }
    StandInBroker(const StandInBroker&) = delete;
    StandInBroker& operator=(const StandInBroker&) = delete;

    bool ready() const { return ready_; }
    const std::string& token() const { return token_; }
    WideString pipe_name() const { return broker_pipe_name(token_); }

    // Every byte the client sent on the next finished connection.
    std::optional<std::string> next_request(std::uint32_t timeout_ms = 20000) {
        const JsonValue e = next_event(timeout_ms);
        if (!e.contains("received")) return std::nullopt;
        return e.get("received").as_string();
    }

    // Closes its input, which ends it; kills it if it lingers.
    void stop() {
        child_.close_input();
        if (!child_.wait(5000)) child_.kill();
    }

    // The whole report of the next finished connection; null when none
    // came in time.
    JsonValue next_event(std::uint32_t timeout_ms) {
        const std::uint64_t deadline = platform::monotonic_ms() + timeout_ms;
        for (;;) {
            const std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                const std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return parse_json(line);
            }
            const std::int64_t ready = child_.output_available();
            if (ready < 0 || platform::monotonic_ms() >= deadline) return JsonValue();
            if (ready == 0) {
                platform::sleep_ms(2);
                continue;
            }
            std::string chunk(static_cast<std::size_t>(ready), '\0');
            const std::int64_t n = child_.read_output(chunk.data(), chunk.size());
            if (n <= 0) return JsonValue();
            pending_.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }

private:
    std::string token_;
    platform::ChildProcess child_;
    std::string pending_;
    bool ready_ = false;
};

}  // namespace tarvikapp::testing
