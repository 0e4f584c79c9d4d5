// The Broker's side of a conversation with the sidecar: starts it with the
// two secret-channel pipe ends inherited by number, writes control lines
// and token bytes, and reads reply lines and secret frames. Used by the
// tests (as a class) and by the demo (through sidecar_driver.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvik/platform/handle_file.h"
#include "tarvik/platform/process.h"

namespace tarvikapp::tools {

struct SidecarOptions {
    std::filesystem::path program;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool secret_in = true;   // pass the inbound pipe (token bytes)
    bool secret_out = true;  // pass the outbound pipe (frames)
    // When set, the variable's text instead of the real handle number
    // (none: the variable is removed).
    std::optional<std::optional<std::string>> input_variable, output_variable;
    // When set, the output variable instead names the inbound pipe's own
    // end, this much added to its number: one end under a second name.
    std::optional<std::uint64_t> output_names_input_plus;
};

struct SecretFrame {
    std::string header;  // the 16 header bytes as received
    std::string id;
    std::string value;
};

class SidecarSession {
public:
    SidecarSession() = default;
    ~SidecarSession() { stop(); }
    SidecarSession(const SidecarSession&) = delete;
    SidecarSession& operator=(const SidecarSession&) = delete;

    bool start(const SidecarOptions& options) {
        platform::HandleFile child_in, child_out;
        if ((options.secret_in && !platform::create_pipe(child_in, token_writer_)) ||
            (options.secret_out && !platform::create_pipe(frame_reader_, child_out))) {
            failure_ = "a secret-channel pipe could not be made";
            return false;
        }
        platform::SpawnOptions spawn;
        spawn.program = options.program;
        spawn.err = platform::ChildStream::Pipe;
        for (const char* name : {"TARVIK_SECRET_INPUT_HANDLE", "TARVIK_SECRET_OUTPUT_HANDLE"})
            spawn.env.emplace_back(name, std::nullopt);
        if (options.secret_in) {
            spawn.inherit.push_back(child_in.number());
            spawn.env.emplace_back("TARVIK_SECRET_INPUT_HANDLE", std::to_string(child_in.number()));
        }
        if (options.secret_out) {
            spawn.inherit.push_back(child_out.number());
            spawn.env.emplace_back("TARVIK_SECRET_OUTPUT_HANDLE", std::to_string(child_out.number()));
        }
        if (options.input_variable) spawn.env.emplace_back("TARVIK_SECRET_INPUT_HANDLE", *options.input_variable);
        if (options.output_variable) spawn.env.emplace_back("TARVIK_SECRET_OUTPUT_HANDLE", *options.output_variable);
        if (options.output_names_input_plus && options.secret_in)
            spawn.env.emplace_back("TARVIK_SECRET_OUTPUT_HANDLE",
                                   std::to_string(child_in.number() + *options.output_names_input_plus));
        for (const auto& e : options.env)
            spawn.env.push_back(e);
        if (!child_.start(spawn)) {
            failure_ = "the start failed (kind " + std::to_string(static_cast<int>(child_.failure())) +
                       ", system error " + std::to_string(child_.start_error()) + ")";
            return false;
        }
        // Only the child holds its ends now, so its exit ends our reads.
        child_in.close();
        child_out.close();
        started_ = true;
        out_thread_ =
            std::thread([this] { pump([this](char* b, std::size_t n) { return child_.read_output(b, n); }, out_); });
        err_thread_ =
            std::thread([this] { pump([this](char* b, std::size_t n) { return child_.read_error(b, n); }, err_); });
        if (options.secret_out)
            frame_thread_ = std::thread(
                [this] { pump([this](char* b, std::size_t n) { return frame_reader_.read(b, n); }, secret_); });
        return true;
    }

    // Why the last start failed, for a test's failure message.
    const std::string& start_failure() const { return failure_; }

    bool send(const std::string& line) { return send_raw(line + "\n"); }
    bool send_raw(const std::string& bytes) { return child_.write_input(bytes.data(), bytes.size()); }
    bool send_secret(const std::string& bytes) { return token_writer_.write_all(bytes.data(), bytes.size()); }
    void close_secret_input() { token_writer_.close(); }
    void close_input() { child_.close_input(); }

    // The next reply line without its line feed; none when none came in time
    // (or the output ended).
    std::optional<std::string> reply(std::uint32_t timeout_ms = 30000) {
        std::unique_lock<std::mutex> lock(mu_);
        std::optional<std::string> line;
        cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            const std::size_t nl = out_.data.find('\n', out_.taken);
            if (nl != std::string::npos) {
                line = out_.data.substr(out_.taken, nl - out_.taken);
                out_.taken = nl + 1;
                return true;
            }
            return out_.ended;
        });
        return line;
    }

    // The next whole frame on the secret output channel.
    std::optional<SecretFrame> frame(std::uint32_t timeout_ms = 30000) {
        std::unique_lock<std::mutex> lock(mu_);
        std::optional<SecretFrame> f;
        cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            const std::string& d = secret_.data;
            const std::size_t at = secret_.taken;
            if (d.size() - at >= 16) {
                const std::uint32_t n = le32(d, at + 8), m = le32(d, at + 12);
                if (d.size() - at >= 16 + std::uint64_t(n) + m) {
                    f = SecretFrame{d.substr(at, 16), d.substr(at + 16, n), d.substr(at + 16 + n, m)};
                    secret_.taken = at + 16 + n + m;
                    return true;
                }
            }
            return secret_.ended;
        });
        return f;
    }

    // Every byte received on the secret output channel so far.
    std::string secret_bytes() {
        std::lock_guard<std::mutex> lock(mu_);
        return secret_.data;
    }

    // Closes standard input and waits for the exit code.
    std::optional<int> finish(std::uint32_t timeout_ms = 30000) {
        child_.close_input();
        return child_.wait(timeout_ms);
    }

    // Standard error, once the child has ended.
    std::string error_output() {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return err_.ended; });
        return err_.data;
    }

    void stop() {
        if (!started_) return;
        started_ = false;
        child_.close_input();
        if (!child_.wait(5000)) child_.kill();
        child_.wait(UINT32_MAX);
        token_writer_.close();
        for (std::thread* t : {&out_thread_, &err_thread_, &frame_thread_})
            if (t->joinable()) t->join();
        frame_reader_.close();
    }

private:
    struct Stream {
        std::string data;
        std::size_t taken = 0;
        bool ended = false;
    };

    template <class Read>
    void pump(Read read, Stream& stream) {
        char buf[65536];
        for (;;) {
            const auto n = read(buf, sizeof buf);
            std::lock_guard<std::mutex> lock(mu_);
            if (n <= 0) {
                stream.ended = true;
                cv_.notify_all();
                return;
            }
            stream.data.append(buf, static_cast<std::size_t>(n));
            cv_.notify_all();
        }
    }

    static std::uint32_t le32(const std::string& d, std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(d[at + static_cast<std::size_t>(i)]);
        return v;
    }

    platform::ChildProcess child_;
    platform::HandleFile token_writer_, frame_reader_;
    std::thread out_thread_, err_thread_, frame_thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    Stream out_, err_, secret_;
    bool started_ = false;
    std::string failure_;
};

}  // namespace tarvikapp::tools
