// Reading transcript.jsonl: forwards (the whole file or its tail) and
// backwards from the end for the operations that only need the newest
// events. Both split lines the same way, so they agree on every line.
#include "broker/terminal/transcript_read.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "broker/protocol/arguments.h"

namespace tarvikapp {

namespace {

constexpr std::size_t kForwardBlock = 1u << 20;
constexpr std::size_t kEventsPerTake = 4096;
// Small enough that a call about the last few commands of a huge
// transcript reads little more than those commands.
constexpr std::size_t kBackwardBlock = 64u * 1024;
static_assert(kForwardBlock < kTranscriptLineCap && kBackwardBlock < kTranscriptLineCap,
              "a line inside one block is never over the cap");

// One line without its line feed: one trailing carriage return dropped,
// empty lines, lines over the cap and lines that are not a JSON object (a
// half-written last line among them) skipped.
void add_line(std::string_view line, std::vector<TranscriptEvent>& events) {
    if (line.size() > kTranscriptLineCap) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    std::string error;
    const JsonValue value = parse_json(line, &error);
    if (!error.empty() || !value.is_object()) return;
    events.push_back(parse_event(value));
}

// Every line of `text`, in order; the last one needs no line feed.
void add_lines(std::string_view text, std::vector<TranscriptEvent>& events) {
    for (;;) {
        const std::size_t nl = text.find('\n');
        add_line(text.substr(0, nl), events);
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

bool read_exactly(platform::ReadableFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const std::int64_t n = file.read_at(offset + got, buffer + got, size - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The start of a line that goes on past the block read so far, held for
// the next block, but never more than the cap: once the line has grown
// past it, what was held is let go of at once and the rest of the line is
// passed over up to its line feed. A transcript that never ends its line
// (a file extended with nothing written into it) thus costs one block and
// one cap of memory, however long it is.
class LineStart {
public:
    explicit LineStart(bool skip_first) : skipping_(skip_first) {}

    // Adds `part` to the line held.
    void hold(std::string_view part) {
        if (skipping_) return;
        if (part.size() > kTranscriptLineCap - held_.size()) {
            skipping_ = true;
            std::string().swap(held_);
            return;
        }
        held_.append(part);
    }
    // Ends the held line with `rest` (the bytes before its line feed) and
    // adds it; the next line starts afresh.
    void end_with(std::string_view rest, std::vector<TranscriptEvent>& events) {
        if (!skipping_ && held_.empty()) {
            add_line(rest, events);
        } else {
            hold(rest);
            if (!skipping_) add_line(held_, events);
        }
        held_.clear();
        skipping_ = false;
    }
    // The last line needs no line feed.
    void finish(std::vector<TranscriptEvent>& events) {
        if (!skipping_) add_line(held_, events);
        held_.clear();
    }

private:
    std::string held_;
    bool skipping_;
};

// Every line starting in [begin, end) of `file` (the first one dropped when
// `drop_first`), the events of each block handed to `take`.
void for_each_block_in(platform::ReadableFile& file, std::uint64_t begin, std::uint64_t end, bool drop_first,
                       const std::function<bool(std::vector<TranscriptEvent>& events)>& take) {
    std::uint64_t offset = begin;
    LineStart pending(drop_first);
    std::vector<TranscriptEvent> events;
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(end - std::min(begin, end), kForwardBlock)),
                      '\0');
    while (offset < end) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, block.size()));
        if (!read_exactly(file, offset, block.data(), n)) break;
        offset += n;
        std::string_view chunk(block.data(), n);
        const std::size_t first_nl = chunk.find('\n');
        if (first_nl == std::string_view::npos) {
            pending.hold(chunk);
            continue;
        }
        pending.end_with(chunk.substr(0, first_nl), events);
        chunk.remove_prefix(first_nl + 1);
        const std::size_t last_nl = chunk.rfind('\n');
        if (last_nl != std::string_view::npos) {
            // Handed over a few thousand at a time: a block of the shortest
            // lines would otherwise become many times its size in events.
            std::string_view lines = chunk.substr(0, last_nl);
            for (;;) {
                const std::size_t nl = lines.find('\n');
                add_line(lines.substr(0, nl), events);
                if (events.size() >= kEventsPerTake) {
                    if (!take(events)) return;
                    events.clear();
                }
                if (nl == std::string_view::npos) break;
                lines.remove_prefix(nl + 1);
            }
            chunk.remove_prefix(last_nl + 1);
        }
        pending.hold(chunk);
        if (!events.empty()) {
            if (!take(events)) return;
            events.clear();
        }
    }
    pending.finish(events);
    if (!events.empty()) take(events);
}

// The events of `file` read backwards from its end, a block at a time:
// each block's complete lines are handed to `take` newest first, until it
// returns true. Returns the offset of the oldest line handed over (the
// start of the file when all were).
std::uint64_t for_each_block_backwards(platform::ReadableFile& file, std::uint64_t size,
                                       const std::function<bool(std::vector<TranscriptEvent>& newest_first)>& take) {
    std::uint64_t start = size;
    // Bytes from `start` up to the line feed that ends the first line of
    // the part already read: that line may begin in an earlier block. It
    // is kept as the blocks it came in, latest first, and joined once when
    // its start is found, so a line of many blocks is copied once, not
    // once per block. A line that grows past the cap is let go of and
    // passed over, as forwards, so it costs no more than the cap.
    std::vector<std::string> head;
    std::size_t head_size = 0;
    bool head_over_cap = false;
    std::vector<TranscriptEvent> batch;
    std::string complete;
    while (start > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(start, kBackwardBlock));
        start -= n;
        std::string block(n, '\0');
        if (!read_exactly(file, start, block.data(), n)) return start + n;
        std::size_t from = 0;
        if (start > 0) {
            const std::size_t nl = block.find('\n');
            if (nl == std::string::npos) {
                // Part of one line longer than the block.
                if (!head_over_cap && block.size() > kTranscriptLineCap - head_size) {
                    head_over_cap = true;
                    std::vector<std::string>().swap(head);
                    head_size = 0;
                }
                if (!head_over_cap) {
                    head_size += block.size();
                    head.push_back(std::move(block));
                }
                continue;
            }
            from = nl + 1;
        }
        batch.clear();
        std::string_view lines(block.data() + from, block.size() - from);
        // The line the held head belongs to starts after the block's last
        // line feed; the lines before that lie in the block itself.
        const std::size_t last_nl = lines.rfind('\n');
        const std::string_view head_start = last_nl == std::string_view::npos ? lines : lines.substr(last_nl + 1);
        if (last_nl != std::string_view::npos) add_lines(lines.substr(0, last_nl), batch);
        if (!head_over_cap && head_start.size() <= kTranscriptLineCap - head_size) {
            complete.clear();
            complete.reserve(head_start.size() + head_size);
            complete.append(head_start);
            for (auto piece = head.rbegin(); piece != head.rend(); ++piece)
                complete += *piece;
            add_line(complete, batch);
            // A long line's copy is not kept for the short ones after it.
            if (complete.capacity() > 2 * kBackwardBlock) std::string().swap(complete);
        }
        std::vector<std::string>().swap(head);
        head_size = 0;
        head_over_cap = false;
        const std::uint64_t oldest = start + from;
        if (from > 0) {
            block.resize(from - 1);
            head_size = block.size();
            head.push_back(std::move(block));
        }
        std::reverse(batch.begin(), batch.end());
        if (take(batch)) return oldest;
    }
    return 0;
}

}  // namespace

void for_each_transcript_block(const platform::FileSystem& files, const WideString& path, std::uint64_t tail,
                               const std::function<bool(std::vector<TranscriptEvent>& events)>& take) {
    const auto file = files.open_readable(path);
    if (!file) return;
    const std::uint64_t size = file->size().value_or(0);
    const std::uint64_t offset = tail != 0 && tail < size ? size - tail : 0;
    // The first line of a tail is cut, and dropped even when the cut falls
    // exactly on a line start.
    for_each_block_in(*file, offset, size, offset != 0, take);
}

void for_each_transcript_block(const platform::FileSystem& files, const WideString& path, const TranscriptRange& range,
                               const std::function<bool(std::vector<TranscriptEvent>& events)>& take) {
    const auto file = files.open_readable(path);
    if (!file) return;
    for_each_block_in(*file, range.begin, range.end, false, take);
}

TranscriptEvent parse_event(const JsonValue& line) {
    TranscriptEvent e;
    e.timestamp = line.get("timestamp").as_string();
    e.type = line.get("type").as_string();
    e.origin = line.get("origin").as_string();
    e.content = line.get("content").as_string();
    e.cwd = line.get("cwd").as_string();
    e.command_id = line.get("commandId").as_string();
    e.agent_id = line.get("agentId").as_string();
    e.job_id = line.get("jobId").as_string();
    const JsonValue& code = line.get("exitCode");
    e.exit_code = low_32_bits(code.as_int64(-1));
    e.has_exit_code = code.is_number();
    return e;
}

// A command without an exit code takes the code of the first later event
// of the same command id that carries one in the file. One pass from the
// end keeps, per id, the nearest later code seen so far.
void propagate_exit_codes(std::vector<TranscriptEvent>& events) {
    std::unordered_map<std::string_view, std::int32_t> later;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        TranscriptEvent& e = *it;
        if (e.command_id.empty()) continue;
        if (e.has_exit_code) {
            later[e.command_id] = e.exit_code;
        } else if (e.type == "command") {
            if (const auto found = later.find(e.command_id); found != later.end()) {
                e.exit_code = found->second;
                e.has_exit_code = true;
                // Recorded as it stood in the file: an earlier command with
                // the same id still looks past this one.
            }
        }
    }
}

std::vector<TranscriptEvent> read_transcript(const platform::FileSystem& files, const WideString& path,
                                             std::uint64_t tail) {
    std::vector<TranscriptEvent> events;
    for_each_transcript_block(files, path, tail, [&events](std::vector<TranscriptEvent>& block) {
        events.insert(events.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
        return true;
    });
    propagate_exit_codes(events);
    return events;
}

std::vector<TranscriptEvent> read_transcript_newest(
    const platform::FileSystem& files, const WideString& path,
    const std::function<bool(const std::vector<TranscriptEvent>& newest_first)>& enough) {
    std::vector<TranscriptEvent> newest_first;
    const auto file = files.open_readable(path);
    if (!file) return newest_first;
    for_each_block_backwards(*file, file->size().value_or(0), [&](std::vector<TranscriptEvent>& batch) {
        newest_first.insert(newest_first.end(), std::make_move_iterator(batch.begin()),
                            std::make_move_iterator(batch.end()));
        return enough(newest_first);
    });
    std::reverse(newest_first.begin(), newest_first.end());
    propagate_exit_codes(newest_first);
    return newest_first;
}

std::optional<TranscriptRange> find_transcript_newest(
    const platform::FileSystem& files, const WideString& path,
    const std::function<bool(std::vector<TranscriptEvent>& newest_first)>& found) {
    const auto file = files.open_readable(path);
    if (!file) return std::nullopt;
    TranscriptRange range;
    range.end = file->size().value_or(0);
    bool stopped = false;
    range.begin = for_each_block_backwards(*file, range.end, [&](std::vector<TranscriptEvent>& batch) {
        stopped = found(batch);
        return stopped;
    });
    if (!stopped) return std::nullopt;
    return range;
}

JsonValue event_to_json(const TranscriptEvent& e, std::size_t content_limit) {
    JsonValue v = JsonValue::object();
    v.set("timestamp") = e.timestamp;
    v.set("type") = e.type;
    const std::pair<const char*, const std::string*> optional_text[] = {{"origin", &e.origin},
                                                                        {"cwd", &e.cwd},
                                                                        {"commandId", &e.command_id},
                                                                        {"agentId", &e.agent_id},
                                                                        {"jobId", &e.job_id}};
    for (const auto& [key, text] : optional_text) {
        if (!text->empty()) v.set(key) = *text;
    }
    if (!e.content.empty()) {
        // Cut by bytes, moved back to the start of a character it would
        // split, so the cut never grows past the limit.
        const bool cut = e.content.size() > content_limit;
        v.set("content") = cut ? e.content.substr(0, utf8_cut(e.content, content_limit)) : e.content;
        if (cut) v.set("truncated") = true;
    }
    if (e.has_exit_code) v.set("exitCode") = static_cast<std::int64_t>(e.exit_code);
    return v;
}

}  // namespace tarvikapp
