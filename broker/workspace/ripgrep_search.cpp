// ripgrep's output is collected by the child driver: one wait for output
// or exit at a time, never a sleep past output that has arrived (a plain
// sleep would let ripgrep fill the pipe and stall on every turn, capping
// the throughput at one pipe buffer per sleep), and the call's cancel flag
// looked at between slices.
//
// After collecting, our end of the pipe is closed before the final wait:
// when the 32 MiB cap or the hit limit stopped the collection, ripgrep is
// blocked on a full pipe or about to write, and the broken pipe makes it
// exit. ripgrep is never killed for that: one that goes on walking a large
// tree without writing is left to finish and reaped when it does, off the
// call's thread. Only a cancelled call ends it.
#include "broker/workspace/ripgrep_search.h"

#include <filesystem>
#include <optional>
#include <string>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/search_result.h"
#include "tarvik/platform/child_driver.h"
#include "tarvik/platform/child_reaper.h"
#include "tarvik/platform/host.h"

namespace tarvikapp {

namespace {

constexpr std::size_t kReadBytes = 65536;

// Standard base64 with padding, as ripgrep writes it.
std::optional<std::string> decode_base64(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (in.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        const int pad = last ? (in[i + 3] == '=') + (in[i + 2] == '=' && in[i + 3] == '=') : 0;
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = k >= 4 - pad ? 0 : value(in[i + static_cast<std::size_t>(k)]);
            if (v < 0) return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>(group >> 16);
        if (pad < 2) out += static_cast<char>(group >> 8 & 0xFF);
        if (pad < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}
constexpr std::uint32_t kExitWaitMs = 5000;
constexpr std::size_t kMaxPathUnits = 260;

// Text members of ripgrep's messages are {"text": ...}, or {"bytes":
// base64} where the data is not valid UTF-8 (a file name, a line). Bytes
// come back with U+FFFD in place of what is not UTF-8 when `lossy`. None
// when bytes are there but cannot be decoded; an absent member reads as
// empty text.
std::optional<std::string> text_or_bytes(const JsonValue& member, bool lossy) {
    const JsonValue& text = member.get("text");
    if (text.is_string() || !member.contains("bytes")) return text.as_string();
    const JsonValue& bytes = member.get("bytes");
    if (!bytes.is_string()) return std::nullopt;
    auto decoded = decode_base64(bytes.text());
    if (decoded && lossy) *decoded = wide_to_utf8(utf8_to_wide(*decoded));
    return decoded;
}

// "--glob" and prefix + glob + suffix as one argument.
void append_glob(std::vector<std::string>& args, std::string_view prefix, std::string_view glob,
                 std::string_view suffix = {}) {
    args.emplace_back("--glob");
    std::string& text = args.emplace_back(prefix);
    text += glob;
    text += suffix;
    make_valid_utf8(text);
}

// Reads ripgrep's messages as they arrive: every complete line is
// interpreted at once, so parsing overlaps ripgrep's own work, and only the
// unfinished last line is kept.
class OutputInterpreter {
public:
    explicit OutputInterpreter(std::int32_t max_results) : hits_(max_results) {}

    void feed(std::string_view bytes) {
        if (full_) return;  // still collected, no longer interpreted
        pending_.append(bytes);
        std::size_t start = 0;
        for (std::size_t nl; !full_ && (nl = pending_.find('\n', scanned_)) != std::string::npos;) {
            interpret(std::string_view(pending_).substr(start, nl - start));
            start = nl + 1;
            scanned_ = start;
        }
        pending_.erase(0, full_ ? pending_.size() : start);
        scanned_ = pending_.size();
    }

    // The last line, which has no line feed (or was cut at the cap).
    JsonValue finish() {
        if (!full_ && !pending_.empty()) interpret(pending_);
        pending_.clear();
        return hits_.result();
    }

private:
    void interpret(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;
        std::string error;
        const JsonValue message = parse_json(line, &error);
        if (!error.empty() || !message.is_object() || message.get("type").as_string() != "match") return;
        const JsonValue& data = message.get("data");
        // A name that is not valid UTF-8 arrives as base64 bytes: it is
        // judged by the sensitive-file rule like any other name (and shown
        // with U+FFFD where it is not UTF-8); bytes that cannot be decoded
        // drop the hit rather than let it pass unjudged.
        const auto decoded_path = text_or_bytes(data.get("path"), true);
        if (!decoded_path) return;
        const std::string& path = *decoded_path;
        const std::int64_t line_number = data.get("line_number").as_int64(1);
        std::int64_t column = 1;
        const JsonValue& submatches = data.get("submatches");
        if (submatches.is_array() && submatches.size() > 0) column = 1 + submatches.at(0).get("start").as_int64(0);
        // Lines can be megabytes long; only the preview's bytes are copied.
        const JsonValue& lines = data.get("lines").get("text");
        const std::string converted =
            lines.is_string() ? std::string() : text_or_bytes(data.get("lines"), false).value_or(std::string());
        std::string_view text = lines.is_string() ? std::string_view(lines.text()) : std::string_view(converted);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        if (is_sensitive_file(utf8_to_wide(path))) return;

        JsonValue hit = JsonValue::object();
        hit.set("column") = column;
        hit.set("line") = line_number;
        hit.set("path") = path;
        hit.set("preview") = search_preview(text, "\xE2\x80\xA6");
        full_ = !hits_.add(std::move(hit), path);
    }

    SearchHits hits_;
    bool full_ = false;

public:
    // The hit limit is reached: nothing ripgrep still writes can change
    // the answer.
    bool full() const { return full_; }

private:
    std::string pending_;
    std::size_t scanned_ = 0;  // pending_ holds no '\n' before this offset
};

}  // namespace

WideString find_ripgrep(const platform::Host& host) {
    WideString path = host.find_program(u"rg");
    if (path.size() >= kMaxPathUnits) path.clear();
    return path;
}

std::vector<std::string> ripgrep_arguments(const ProjectScope& roots, const WorkspaceSearchRequest& request) {
    // --no-config: a configuration file named by RIPGREP_CONFIG_PATH could
    // add --follow, --no-ignore or --hidden and change which files the
    // agent sees.
    std::vector<std::string> args = {"--no-config", "--json", "--line-number", "--column", "--color", "never"};
    if (!request.case_sensitive) args.emplace_back("-i");
    if (!request.regex) args.emplace_back("-F");
    // "!N/**" would be anchored at ripgrep's current directory and exclude
    // nothing below the roots; "!**/N/**" excludes N's contents at any depth
    // and leaves a file named N alone.
    for (const WideString& name : excluded_directory_names())
        append_glob(args, "!**/", wide_to_utf8(name), "/**");
    if (!request.file_glob.empty()) append_glob(args, {}, request.file_glob);
    for (const std::string& type : request.file_types) {
        if (type.empty()) continue;
        const std::string_view bare = type[0] == '.' ? std::string_view(type).substr(1) : std::string_view(type);
        append_glob(args, "*.", bare);
    }
    if (!request.path_filter.empty()) append_glob(args, {}, request.path_filter);
    if (!request.exclude_glob.empty()) append_glob(args, "!", request.exclude_glob);
    args.emplace_back("--");
    make_valid_utf8(args.emplace_back(request.query));
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        make_valid_utf8(args.emplace_back(root));
    }
    return args;
}

JsonValue ripgrep_output_result(std::string_view output, std::int32_t max_results) {
    OutputInterpreter interpreter(max_results);
    interpreter.feed(output);
    return interpreter.finish();
}

JsonValue ripgrep_output_result(std::string_view output, std::int32_t max_results, std::size_t piece) {
    if (piece == 0) piece = 1;
    OutputInterpreter interpreter(max_results);
    for (std::size_t at = 0; at < output.size(); at += piece)
        interpreter.feed(output.substr(at, piece));
    return interpreter.finish();
}

JsonValue run_ripgrep_search(const WorkspaceContext& context, const WorkspaceSearchRequest& request,
                             const WideString& ripgrep) {
    const ProjectScope& roots = context.scope;
    platform::SpawnOptions spawn;
    spawn.program = std::filesystem::path(ripgrep);
    spawn.args = ripgrep_arguments(roots, request);
    // An argument ends at its first NUL (and a Windows command line with
    // it): the rest of the pattern and the roots would be lost, and ripgrep
    // would search its current directory.
    bool has_nul = ripgrep.find(u'\0') != WideString::npos;
    for (const std::string& arg : spawn.args)
        has_nul = has_nul || arg.find('\0') != std::string::npos;
    if (has_nul) return search_error("search arguments cannot contain NUL characters");
    spawn.in = platform::ChildStream::Inherit;
    spawn.out = platform::ChildStream::Pipe;
    spawn.err = platform::ChildStream::Output;
    // Not contained: ripgrep starts nothing of its own (see collect_output),
    // and on Linux containing it means a supervising copy of this process
    // for the whole search, whose shared pages make every page we write
    // meanwhile a copy (measured: a third more wall time on a search that
    // writes 7 MB). It still inherits no secret and no descriptor but its
    // three, and one still running when the call is over is reaped once it
    // ends.

    platform::StartFailure failure;
    std::unique_ptr<platform::Child> child = context.host->start_child(spawn, failure);
    if (!child) {
        return search_error(failure.kind == platform::SpawnFailure::Pipe ? "CreatePipe failed" : "Could not start rg");
    }
    const platform::Host& host = *context.host;
    return collect_ripgrep_search(
        std::move(child), request.max_results, [&host] { return host.monotonic_ms(); }, *context.control);
}

JsonValue collect_ripgrep_search(std::unique_ptr<platform::Child> child, std::int32_t max_results,
                                 const std::function<std::uint64_t()>& now, const CallControl& call) {
    OutputInterpreter interpreter(max_results);
    platform::DriveOptions options;
    options.now = now;
    options.call = &call;
    options.waiting_for = "waiting for the search";
    options.read_size = kReadBytes;
    platform::ChildDriver driver(*child, std::move(options));
    // Once ripgrep has exited, reads go on to the pipe's end: nothing else
    // holds it (ripgrep, started with --no-config and without a
    // preprocessor or decompression, starts no program of its own). A
    // failed read ends the collection like the pipe's end.
    std::size_t collected = 0;
    platform::DriveEnd end =
        driver.collect(platform::kChildOutput, platform::kUntilStreamsEnd, [&](unsigned, std::string_view bytes) {
            interpreter.feed(bytes);
            collected += bytes.size();
            return collected <= kRipgrepOutputCap && !interpreter.full();
        });
    if (end != platform::DriveEnd::Cancelled) {
        child->close_output();
        end = driver.wait_exit(kExitWaitMs);
    }
    // Still running (a walk that writes nothing more), or ended by a
    // cancel and not yet reaped: waited for off this thread.
    platform::reap_when_ended(std::move(child));
    if (end == platform::DriveEnd::Cancelled) return search_error("search cancelled");
    return interpreter.finish();
}

}  // namespace tarvikapp
