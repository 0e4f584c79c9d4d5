#include "tests/support/scripted_child.h"

#include <algorithm>
#include <cstring>

namespace tarvikapp::testing {

namespace {

constexpr std::size_t kFloodAvailable = 65536;

}  // namespace

ScriptedChild::ScriptedChild(ChildScript script, ScriptClock* clock)
    : script_(std::move(script)),
      own_clock_(clock ? nullptr : std::make_unique<ScriptClock>()),
      clock_(clock ? clock : own_clock_.get()) {
    std::stable_sort(script_.chunks.begin(), script_.chunks.end(),
                     [](const ChildScript::Chunk& a, const ChildScript::Chunk& b) { return a.at_ms < b.at_ms; });
    std::uint64_t last = 0;
    for (ChildScript::Chunk& c : script_.chunks) {
        last = std::max(last, c.at_ms);
        if (c.bytes.empty() && !c.read_fails) continue;  // nothing a pipe could show
        (c.to_error ? err_ : out_).chunks.push_back(c);
    }
    if (!script_.exit_at_ms) {
        if (!script_.flood.empty()) script_.never_exits = true;  // until a broken pipe or a kill
        script_.exit_at_ms = last;
    }
}

ScriptedChild::~ScriptedChild() {
    if (!released_ && !exited()) record_->ended_by_destructor = true;
    record_->destroyed = true;
}

std::optional<std::uint64_t> ScriptedChild::exit_time() const {
    std::optional<std::uint64_t> natural;
    if (!script_.never_exits) natural = script_.exit_at_ms;
    if (ended_at_ && (!natural || *ended_at_ < *natural)) return ended_at_;
    return natural;
}

bool ScriptedChild::exited() const {
    const auto t = exit_time();
    return t && now() >= *t;
}

bool ScriptedChild::due(const Stream& s) const {
    if (s.chunks.empty() || s.chunks.front().at_ms > now()) return false;
    const auto t = exit_time();
    return !t || s.chunks.front().at_ms <= *t;
}

bool ScriptedChild::flooding(const Stream& s) const {
    return &s == &out_ && !script_.flood.empty() && s.chunks.empty() && !exited();
}

bool ScriptedChild::at_end(const Stream& s) const {
    if (!exited() || (script_.holds_pipes && !helpers_ended_)) return false;
    // A chunk still to be written before the exit keeps the pipe going.
    const auto t = exit_time();
    return s.chunks.empty() || s.chunks.front().at_ms > *t;
}

std::optional<std::uint64_t> ScriptedChild::next_event() const {
    std::optional<std::uint64_t> next;
    auto consider = [&](std::uint64_t t) {
        if (t > now() && (!next || t < *next)) next = t;
    };
    for (const Stream* s : {&out_, &err_})
        if (!s->chunks.empty()) consider(s->chunks.front().at_ms);
    if (const auto t = exit_time()) consider(*t);
    return next;
}

bool ScriptedChild::input_open() const {
    return !input_closed_;
}

unsigned ScriptedChild::ready(unsigned interest) const {
    unsigned r = 0;
    if ((interest & platform::kChildOutput) && !out_.closed && (due(out_) || flooding(out_) || at_end(out_)))
        r |= platform::kChildOutput;
    if ((interest & platform::kChildError) && !err_.closed && (due(err_) || at_end(err_))) r |= platform::kChildError;
    if ((interest & platform::kChildExited) && exited()) r |= platform::kChildExited;
    if ((interest & platform::kChildInput) && input_open() &&
        (exited() || script_.reads_input || input_taken_ < script_.input_room))
        r |= platform::kChildInput;
    return r;
}

std::int64_t ScriptedChild::read(Stream& s, char* buffer, std::size_t size) {
    if (s.closed) return -1;
    for (;;) {
        if (due(s)) {
            ChildScript::Chunk& c = s.chunks.front();
            if (c.read_fails) {
                s.chunks.pop_front();
                s.offset = 0;
                return -1;
            }
            const std::size_t n = std::min(size, c.bytes.size() - s.offset);
            std::memcpy(buffer, c.bytes.data() + s.offset, n);
            s.offset += n;
            if (s.offset == c.bytes.size()) {
                s.chunks.pop_front();
                s.offset = 0;
            }
            return static_cast<std::int64_t>(n);
        }
        if (flooding(s)) {
            for (std::size_t i = 0; i < size; ++i)
                buffer[i] = script_.flood[(flood_at_ + i) % script_.flood.size()];
            flood_at_ = (flood_at_ + size) % script_.flood.size();
            record_->flooded += size;
            clock_->advance(1);  // endless output still takes time to come
            return static_cast<std::int64_t>(size);
        }
        if (at_end(s)) return 0;
        const auto next = next_event();
        if (!next) {
            record_->blocked_forever = true;
            return -1;
        }
        clock_->advance_to(*next);
    }
}

std::int64_t ScriptedChild::write_input_some(const char* data, std::size_t size) {
    if (input_closed_ || exited()) return -1;
    std::size_t take = size;
    if (!script_.reads_input) take = std::min(size, script_.input_room - std::min(input_taken_, script_.input_room));
    input_taken_ += take;
    record_->append_written(data, take);
    if (script_.reads_input && script_.reply) {
        for (std::size_t i = 0; i < take; ++i) {
            if (data[i] != '\n') {
                line_ += data[i];
                continue;
            }
            std::string answer = script_.reply(line_);
            line_.clear();
            if (answer.empty()) continue;
            // Written now: after everything due, before what comes later.
            auto at = std::find_if(out_.chunks.begin(), out_.chunks.end(),
                                   [&](const ChildScript::Chunk& c) { return c.at_ms > now(); });
            if (at == out_.chunks.begin() && out_.offset > 0) ++at;  // never inside a chunk being read
            out_.chunks.insert(at, ChildScript::Chunk{now(), std::move(answer), false, false});
        }
    }
    return static_cast<std::int64_t>(take);
}

void ScriptedChild::close_input() {
    input_closed_ = true;
    record_->input_closed = true;
}

std::int64_t ScriptedChild::read_output(char* buffer, std::size_t size) {
    return read(out_, buffer, size);
}

std::int64_t ScriptedChild::read_error(char* buffer, std::size_t size) {
    return read(err_, buffer, size);
}

std::int64_t ScriptedChild::output_available() {
    if (out_.closed) return -1;
    std::int64_t n = 0;
    bool first = true;
    for (const ChildScript::Chunk& c : out_.chunks) {
        if (c.at_ms > now()) break;
        if (const auto t = exit_time(); t && c.at_ms > *t) break;
        n += static_cast<std::int64_t>(c.read_fails ? 1 : c.bytes.size() - (first ? out_.offset : 0));
        first = false;
    }
    if (n > 0) return n;
    if (flooding(out_)) return static_cast<std::int64_t>(kFloodAvailable);
    return at_end(out_) ? -1 : 0;
}

void ScriptedChild::close_output() {
    out_.closed = true;
    record_->output_closed = true;
    if (!script_.stops_on_broken_pipe || exited()) return;
    // Its next write meets the broken pipe and ends it.
    std::optional<std::uint64_t> next_write;
    if (flooding(out_)) next_write = now();
    for (const ChildScript::Chunk& c : out_.chunks)
        if (!next_write && c.at_ms > now()) next_write = c.at_ms;
    if (next_write && (!ended_at_ || *next_write < *ended_at_)) {
        ended_at_ = next_write;
        ended_code_ = script_.exit_code;
    }
}

std::optional<int> ScriptedChild::wait(std::uint32_t timeout_ms) {
    auto code = [&]() -> std::optional<int> {
        if (!exited()) return std::nullopt;
        const bool ended_early = ended_at_ && (script_.never_exits || *ended_at_ < *script_.exit_at_ms);
        return ended_early ? *ended_code_ : script_.exit_code;
    };
    if (exited()) return code();
    const bool forever = timeout_ms == UINT32_MAX;
    const std::uint64_t end = now() + timeout_ms;
    const auto t = exit_time();
    if (t && (forever || *t <= end)) {
        clock_->advance_to(*t);
        return code();
    }
    if (forever) {
        record_->blocked_forever = true;
        return std::nullopt;
    }
    clock_->advance_to(end);
    return std::nullopt;
}

unsigned ScriptedChild::wait_any(unsigned interest, std::uint32_t timeout_ms) {
    const bool forever = timeout_ms == UINT32_MAX;
    const std::uint64_t end = now() + timeout_ms;
    for (;;) {
        if (const unsigned r = ready(interest)) return r;
        const auto next = next_event();
        if (next && (forever || *next <= end)) {
            clock_->advance_to(*next);
            continue;
        }
        if (forever) {
            record_->blocked_forever = true;
            return 0;
        }
        clock_->advance_to(end);
        return 0;
    }
}

void ScriptedChild::kill() {
    ++record_->kills;
    // A contained kill ends the helpers too: nothing holds the pipes after it.
    helpers_ended_ = true;
    if (!exited()) {
        ended_at_ = now();
        ended_code_ = script_.killed_code;
    }
}

void ScriptedChild::release() {
    released_ = true;
    record_->released = true;
}

}  // namespace tarvikapp::testing
