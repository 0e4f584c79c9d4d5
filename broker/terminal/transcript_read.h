// Reading transcript.jsonl: forwards (the whole file or its tail) and
// backwards from the end for the operations that only need the newest
// events; and the event objects handed to the agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "broker/terminal/terminal_records.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

// The longest transcript line read, without its line feed: the longest
// line this program takes anywhere (its own request framing), far above any
// event the recorder writes. A longer line is passed over like a
// half-written one, so no read ever holds more of one line than this.
inline constexpr std::size_t kTranscriptLineCap = 16u * 1024 * 1024;

// The events of a transcript in file order, exit codes as the file has
// them (not propagated), handed to `take` a block at a time; `take` may
// move them out, and returns false to stop reading. A non-zero `tail`
// reads only the last `tail` bytes, dropping the first (partial) line of
// them. Memory: one block of the file, one line up to the cap, and the
// events of part of a block (a few thousand at most).
void for_each_transcript_block(const platform::FileSystem& files, const WideString& path, std::uint64_t tail,
                               const std::function<bool(std::vector<TranscriptEvent>& events)>& take);

// A part of a transcript: the lines that start from `begin` (a line's
// start) up to `end`.
struct TranscriptRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The same over a range found by find_transcript_newest: its first line is
// whole, and lines appended after `end` are not read.
void for_each_transcript_block(const platform::FileSystem& files, const WideString& path, const TranscriptRange& range,
                               const std::function<bool(std::vector<TranscriptEvent>& events)>& take);

// Events in file order with exit codes propagated. A non-zero `tail` reads
// only the last `tail` bytes, dropping the first (partial) line of them.
std::vector<TranscriptEvent> read_transcript(const platform::FileSystem& files, const WideString& path,
                                             std::uint64_t tail);

// The newest events of a transcript, read backwards from its end until
// `enough` (given the events found so far, newest first) says the answer
// can no longer change, or the start is reached. Returned in file order,
// exit codes propagated: since propagation only looks forward, the result
// is exactly the matching suffix of read_transcript(files, path, 0).
std::vector<TranscriptEvent> read_transcript_newest(
    const platform::FileSystem& files, const WideString& path,
    const std::function<bool(const std::vector<TranscriptEvent>& newest_first)>& enough);

// Reads backwards from the end like read_transcript_newest, but holds no
// event itself: each block's are handed to `found` (newest first, exit
// codes as the file has them; it may move them out) until it says the
// event looked for is among them. The range from the oldest line read up
// to the end is then what read_transcript_newest would have read; none
// when `found` never said so.
std::optional<TranscriptRange> find_transcript_newest(
    const platform::FileSystem& files, const WideString& path,
    const std::function<bool(std::vector<TranscriptEvent>& newest_first)>& found);

TranscriptEvent parse_event(const JsonValue& line);
void propagate_exit_codes(std::vector<TranscriptEvent>& events);
JsonValue event_to_json(const TranscriptEvent& event, std::size_t content_limit);

}  // namespace tarvikapp
