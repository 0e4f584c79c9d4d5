// Transcript lines and events with the terminal ops, on arbitrary bytes.
// The input is a few control bytes and a query, then the transcript:
//   byte 0: how many newest events the backward reader is asked for
//   byte 1: the content cut for the event objects
//   byte 2: the op;  byte 3: query length q;  q bytes: the query
//   the rest: transcript.jsonl
// Promises checked: reading backwards gives exactly the suffix of the
// forward reading (contents and propagated exit codes); a tail read is a
// suffix of it too; the event object's cut never grows past its limit and
// never splits a well-formed character; the terminal search agrees with a
// plain folded comparison; the whole tool answers one object, whose line
// as written to the agent decodes as UTF-8; and the UTF-8 mend leaves
// valid text alone and is idempotent.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "broker/policy/safeguard_review.h"
#include "broker/terminal/folded_query.h"
#include "broker/terminal/terminal_tool.h"
#include "broker/terminal/transcript_read.h"
#include "core/ascii.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "fuzz/fuzz_files.h"
#include "tarvik/platform/fs.h"

using namespace tarvikapp;
using namespace tarvikapp::fuzzing;

namespace {

namespace fs = std::filesystem;

fs::path& data_root() {
    static fs::path root;
    return root;
}

// What every tool call is given: the store and the data layout under
// data_root(), on the disk.
TerminalContext& context() {
    static TerminalContext c;
    return c;
}

bool same_events(const TranscriptEvent& a, const TranscriptEvent& b) {
    return a.content == b.content && a.type == b.type && a.command_id == b.command_id &&
           a.has_exit_code == b.has_exit_code && a.exit_code == b.exit_code && a.timestamp == b.timestamp;
}

// `part` is the tail of `whole`, event for event.
bool is_suffix(const std::vector<TranscriptEvent>& part, const std::vector<TranscriptEvent>& whole) {
    if (part.size() > whole.size()) return false;
    const std::size_t offset = whole.size() - part.size();
    for (std::size_t i = 0; i < part.size(); ++i)
        if (!same_events(part[i], whole[offset + i])) return false;
    return true;
}

bool plain_contains(std::string_view text, std::string_view query) {
    if (query.empty()) return true;
    return std::search(text.begin(), text.end(), query.begin(), query.end(),
                       [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }) != text.end();
}

// Length of the character a lead byte starts; 0 for any other byte.
std::size_t lead_length(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
}

// Whether a well-formed character of `content` starts before `cut` and
// ends after it.
bool splits_a_character(std::string_view content, std::size_t cut) {
    for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
        const std::size_t n = lead_length(content[cut - back]);
        if (n > back && cut - back + n <= content.size() && is_valid_utf8(content.substr(cut - back, n))) return true;
    }
    return false;
}

void check_cut(const std::string& content, std::size_t limit) {
    TranscriptEvent e;
    e.type = "stdout";
    e.content = content;
    const JsonValue v = event_to_json(e, limit);
    const std::string shown = v.get("content").as_string();
    check(shown.size() <= limit || (shown.size() == content.size() && !v.contains("truncated")));
    check(content.compare(0, shown.size(), shown) == 0);
    check(v.contains("truncated") == (content.size() > limit));
    // Moved back exactly when the limit would split a character, to that
    // character's start.
    if (content.size() > limit) {
        check(!splits_a_character(content, shown.size()));
        if (shown.size() < limit) {
            check(limit - shown.size() <= 3 && splits_a_character(content, limit));
            check(lead_length(content[shown.size()]) > limit - shown.size());
        } else {
            check(!splits_a_character(content, limit));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    data_root() = fs::temp_directory_path() / ("tarvik_fuzz_terminal_" + unique_suffix());
    fs::create_directories(data_root() / "TarvikApp" / "terminal-sessions" / "s");
    context().host = &platform::system_host();
    context().app_folder = platform::append_path(data_root().u16string(), u"TarvikApp");
    context().data = app_data_paths(data_root().u16string(), u"");
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(data_root(), ec);
    });
    // The detectors' expressions are built once, on first use, and kept:
    // built here, before any input, they are not mistaken for a leak.
    JsonValue findings = JsonValue::array();
    (void)review_text(context().data, *context().host, "password = \"warm-up\"\n", findings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t want = 1 + data[0] % 64;
    const std::size_t limit = 1 + data[1] % 64;
    static const char* const kOps[] = {"recent", "last_command", "last_output", "search",
                                       "around", "since",        "command",     "stderr"};
    const char* op = kOps[data[2] % std::size(kOps)];
    const std::size_t q = std::min<std::size_t>(data[3], size - 4);
    const std::string query(reinterpret_cast<const char*>(data + 4), q);
    const std::string transcript(reinterpret_cast<const char*>(data + 4 + q), size - 4 - q);

    const fs::path file = data_root() / "TarvikApp" / "terminal-sessions" / "s" / "transcript.jsonl";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << transcript;
    const WideString path = file.u16string();

    const platform::FileSystem& files = *context().host;
    const std::vector<TranscriptEvent> whole = read_transcript(files, path, 0);
    const auto newest = read_transcript_newest(files, path, [want](const auto& v) { return v.size() >= want; });
    check(is_suffix(newest, whole));
    check(newest.size() >= std::min(want, whole.size()));
    check(is_suffix(read_transcript(files, path, 1 + transcript.size() / 2), whole));

    const FoldedQuery folded(query);
    for (const TranscriptEvent& e : whole) {
        check_cut(e.content, limit);
        check_cut(e.content, 4000);
        if (e.content.size() <= 4096) check(folded.found_in(e.content) == plain_contains(e.content, query));
    }
    check(folded.found_in(transcript.substr(0, 4096)) == plain_contains(transcript.substr(0, 4096), query));

    // The whole tool, as the agent calls it.
    JsonValue arguments = JsonValue::object();
    arguments.set("op") = op;
    arguments.set("session") = "s";
    arguments.set("query") = query;
    arguments.set("commandId") = query;
    arguments.set("since") = query;
    arguments.set("limit") = static_cast<std::int64_t>(want);
    const JsonValue result = terminal_tool(arguments, context());
    check(result.is_object() && result.get("ok").is_bool());
    std::string line = dump(result);
    const bool was_valid = is_valid_utf8(line);
    const std::string before = line;
    check(make_valid_utf8(line) != was_valid);
    check(is_valid_utf8(line));
    if (was_valid) check(line == before);
    check(to_valid_utf8(line) == line);
    check(utf8_to_wide(line) == utf8_to_wide(before));
    return 0;
}
