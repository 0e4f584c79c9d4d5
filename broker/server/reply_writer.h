// The one writer of the agent's lines. The reader of the agent's lines and
// the running call both answer, so every line goes through here, whole and
// in one write, never interleaved with another.
//
// Every line the agent receives is valid UTF-8, enforced here, where all
// of them are written: files, ripgrep output and terminal recordings may
// hold any bytes, and a client that decodes strictly would lose the whole
// line. Each maximal ill-formed subsequence becomes one U+FFFD; replacing
// in the finished line is safe because JSON's own syntax is ASCII, which
// never belongs to an ill-formed subsequence. Valid lines pass untouched.
//
// The first failed write is the end: nothing more is written, and
// `on_failure` (set before any thread writes) hears of it once.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/utf.h"

namespace tarvikapp {

class ReplyWriter {
public:
    using Write = std::function<bool(const char* data, std::size_t size)>;

    explicit ReplyWriter(Write write) : write_(std::move(write)) {}

    // `line` without its line feed; false when it was not written.
    bool write_line(std::string line) {
        make_valid_utf8(line);
        line.push_back('\n');
        return write_whole(line);
    }

    // A ready line, line feed included, that needs no memory of its own.
    bool write_whole(std::string_view line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (failed_.load(std::memory_order_relaxed)) return false;
        if (write_(line.data(), line.size())) return true;
        failed_.store(true, std::memory_order_release);
        if (on_failure) on_failure();
        return false;
    }

    bool failed() const { return failed_.load(std::memory_order_acquire); }

    std::function<void()> on_failure;

private:
    Write write_;
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
};

}  // namespace tarvikapp
