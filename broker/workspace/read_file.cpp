#include "broker/workspace/read_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "broker/protocol/schema.h"
#include "broker/workspace/path_rules.h"
#include "broker/workspace/special_paths.h"
#include "broker/workspace/text_decode.h"

namespace tarvikapp {

namespace {

constexpr const char* kUnavailable = "file is outside Project Scope or unavailable";
constexpr const char* kCannotOpen = "file could not be opened";
constexpr const char* kBinary = "binary files are not readable through Workspace retrieval";

constexpr std::int32_t kMinBytes = 1024;
constexpr std::int32_t kMaxBytes = 1048576;
constexpr std::size_t kChunk = 64 * 1024;

JsonValue error_result(const char* message) {
    JsonValue r = JsonValue::object();
    r.set("error") = message;
    r.set("ok") = false;
    return r;
}

struct Resolved {
    WideString path;
    WideString root;
};

// A UNC path on a share that no root lies on. Where paths have Windows
// forms, even a status query of such a path connects to the server and
// offers it the user's credentials, so it is refused before any
// file-system call. A path whose share cannot be told counts as foreign.
bool on_foreign_share(const WideString& candidate, const std::vector<WideString>& root_shares) {
    const auto share = unc_share_key(candidate);
    if (!share) return false;
    return share->empty() || std::find(root_shares.begin(), root_shares.end(), *share) == root_shares.end();
}

// The first root whose join with the argument lies inside it wins, whether
// or not the file exists there. Where paths have Windows forms, device and
// namespace forms (pipes, devices, raw volumes), stream and device names
// are refused, and foreign shares passed over, before the system is asked
// anything about them.
std::optional<Resolved> resolve(const platform::FileSystem& files, const ProjectScope& roots,
                                const WideString& argument) {
    const bool windows_forms = platform::path_conventions().streams_and_devices;
    if (windows_forms && names_device_namespace(argument)) return std::nullopt;
    std::vector<WideString> root_shares;
    if (windows_forms) {
        for (const auto& root_text : roots) {
            auto share = unc_share_key(utf8_to_wide(root_text));
            if (share && !share->empty()) root_shares.push_back(std::move(*share));
        }
    }
    for (const auto& root_text : roots) {
        WideString root = utf8_to_wide(root_text);
        WideString candidate = platform::append_path(root, argument);
        if (windows_forms) {
            if (names_stream_or_device(candidate)) return std::nullopt;
            // Such a candidate cannot lie inside this root either.
            if (on_foreign_share(candidate, root_shares)) continue;
        }
        if (is_within_root(files, candidate, root)) return Resolved{std::move(candidate), std::move(root)};
    }
    return std::nullopt;
}

// Line-by-line reading as the tool defines it: lines split at '\n' only,
// lines before `start` skipped uninspected, every served line checked for
// NUL in full before the byte limit is applied to it.
class LineReader {
public:
    LineReader(std::int64_t start, std::int64_t end, std::size_t limit) : start_(start), end_(end), limit_(limit) {}

    enum class Outcome { Done, Binary, ReadError };

    Outcome run(platform::ReadableFile& file) {
        std::vector<char> buffer(kChunk);
        for (;;) {
            const std::int64_t n = file.read(buffer.data(), buffer.size());
            if (n < 0) return Outcome::ReadError;
            if (n == 0) return finish_partial_line();
            const char* p = buffer.data();
            const char* const stop = p + n;
            while (p < stop) {
                if (finished_) return Outcome::Done;
                if (line_number_ < start_) {
                    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
                    if (nl == nullptr) {
                        in_line_ = true;
                        break;
                    }
                    p = nl + 1;
                    next_line();
                    continue;
                }
                if (end_ > 0 && line_number_ > end_) return Outcome::Done;
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
                const char* line_stop = nl != nullptr ? nl : stop;
                take(p, line_stop);
                if (nl == nullptr) break;
                p = nl + 1;
                if (!serve_line()) return Outcome::Binary;
            }
            if (finished_) return Outcome::Done;
        }
    }

    JsonValue result(const WideString& path) const {
        JsonValue r = JsonValue::object();
        r.set("content") = content_;
        r.set("lineEnd") = last_line_;
        r.set("lineStart") = start_;
        r.set("ok") = true;
        r.set("path") = wide_to_utf8(path);
        r.set("truncated") = truncated_;
        return r;
    }

private:
    // Bytes of the current served line: kept only while they could still
    // fit, but every byte is inspected for NUL.
    void take(const char* from, const char* to) {
        const std::size_t n = static_cast<std::size_t>(to - from);
        if (n == 0) return;
        in_line_ = true;
        if (!has_nul_ && std::memchr(from, '\0', n) != nullptr) has_nul_ = true;
        const std::size_t room = limit_ + 1 > line_bytes_.size() ? limit_ + 1 - line_bytes_.size() : 0;
        line_bytes_.append(from, std::min(n, room));
        line_size_ += n;
    }

    // The current served line is complete; false when it holds a NUL.
    bool serve_line() {
        if (has_nul_) return false;
        if (content_.size() + line_size_ + 1 > limit_) {
            truncated_ = true;
            finished_ = true;
        } else {
            content_.append(line_bytes_);
            content_ += '\n';
            last_line_ = line_number_;
        }
        next_line();
        return true;
    }

    void next_line() {
        ++line_number_;
        line_bytes_.clear();
        line_size_ = 0;
        has_nul_ = false;
        in_line_ = false;
    }

    // The end of the file: a last line without '\n' still counts.
    Outcome finish_partial_line() {
        if (finished_ || !in_line_ || line_number_ < start_) return Outcome::Done;
        if (end_ > 0 && line_number_ > end_) return Outcome::Done;
        return serve_line() ? Outcome::Done : Outcome::Binary;
    }

    const std::int64_t start_;
    const std::int64_t end_;
    const std::size_t limit_;
    std::int64_t line_number_ = 1;
    std::string content_;
    std::string line_bytes_;  // at most limit + 1 bytes of the current line
    std::size_t line_size_ = 0;
    bool has_nul_ = false;
    bool in_line_ = false;
    bool finished_ = false;
    bool truncated_ = false;
    std::int64_t last_line_ = start_ - 1;
};

// The opened file with its opening bytes read ahead, to be judged before
// anything is served, and handed out again first.
// A file read through another: reads are the subclass's, everything else
// is the underlying file's.
class ReadThrough : public platform::ReadableFile {
public:
    std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        return file_.read_at(offset, buffer, size);
    }
    std::optional<std::uint64_t> size() const override { return file_.size(); }
    std::optional<WideString> final_path() const override { return file_.final_path(); }

protected:
    explicit ReadThrough(platform::ReadableFile& file) : file_(file) {}
    platform::ReadableFile& file_;
};

class ReadAhead : public ReadThrough {
public:
    explicit ReadAhead(platform::ReadableFile& file) : ReadThrough(file) {}

    // A failure while the opening is read is kept for the reader to meet
    // after the bytes read before it, where it would have met it.
    void read_head(std::size_t bytes) {
        head_.resize(bytes);
        std::size_t got = 0;
        while (got < bytes) {
            const std::int64_t n = file_.read(head_.data() + got, bytes - got);
            if (n < 0) failed_ = true;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        head_.resize(got);
    }
    std::string_view head() const { return head_; }

    std::int64_t read(char* buffer, std::size_t size) override {
        if (served_ < head_.size()) {
            const std::size_t n = std::min(size, head_.size() - served_);
            std::memcpy(buffer, head_.data() + served_, n);
            served_ += n;
            return static_cast<std::int64_t>(n);
        }
        return failed_ ? -1 : file_.read(buffer, size);
    }

private:
    std::string head_;
    std::size_t served_ = 0;
    bool failed_ = false;
};

// The file as text: one starting with a UTF-16 mark is served as its
// UTF-8 transcoding, every other file as it is.
class DecodedFile final : public ReadThrough {
public:
    explicit DecodedFile(platform::ReadableFile& file)
        : ReadThrough(file),
          text_([&file](char* buffer, std::size_t size) { return file.read(buffer, size); }, false) {}
    std::int64_t read(char* buffer, std::size_t size) override { return text_.read(buffer, size); }

private:
    DecodedText text_;
};

}  // namespace

JsonValue read_file_tool_entry(const std::string& name, const std::string& description) {
    JsonValue properties = JsonValue::object();
    properties.set("line_end") = integer_property("Last line, or zero for the bounded remainder", 0, 100000000, 0);
    properties.set("line_start") = integer_property("First line, one-based", 1, 100000000, 1);
    properties.set("max_bytes") = integer_property("Maximum returned bytes", 1024, 1048576, 262144);
    properties.set("path") = string_property("Absolute scoped path or path relative to a Project Scope root");
    JsonValue entry = object_tool(name, description, std::move(properties), {"path"});
    read_only_annotations(entry);
    return entry;
}

JsonValue read_workspace_file(const WorkspaceContext& context, const std::string& path, std::int32_t line_start,
                              std::int32_t line_end, std::int32_t max_bytes) {
    const platform::FileSystem& files = *context.host;
    const auto resolved = resolve(files, context.scope, utf8_to_wide(path));
    if (!resolved) return error_result(kUnavailable);
    if (is_sensitive_file(resolved->path) || files.file_type(resolved->path) != platform::FileType::Regular)
        return error_result(kUnavailable);

    platform::SharedReadFile::OpenStatus status = platform::SharedReadFile::OpenStatus::Failed;
    const auto file = files.open(resolved->path, platform::SharedReadFile::Links::Follow, status);
    switch (status) {
        case platform::SharedReadFile::OpenStatus::Ok:
            break;
        case platform::SharedReadFile::OpenStatus::NotRegular:
            return error_result(kUnavailable);
        case platform::SharedReadFile::OpenStatus::Failed:
            return error_result(kCannotOpen);
    }
    if (!file) return error_result(kCannotOpen);
    // What was opened may differ from what was checked: a folder swapped
    // for a link in between, a short name, trailing dots, a link to a
    // sensitive file. Judge the file itself.
    if (!opened_file_acceptable(file->final_path(), files.weakly_canonical(resolved->root)))
        return error_result(kUnavailable);

    const std::int64_t start = line_start > 1 ? line_start : 1;
    const std::int64_t end = line_end > 0 ? line_end : 0;
    const auto limit = static_cast<std::size_t>(std::clamp(max_bytes, kMinBytes, kMaxBytes));
    // A private key under a name that does not say so is refused like one
    // that does.
    DecodedFile text(*file);
    ReadAhead opened(text);
    opened.read_head(kKeyBlockHeadBytes);
    if (opens_private_key_block(opened.head())) return error_result(kUnavailable);
    LineReader reader(start, end, limit);
    switch (reader.run(opened)) {
        case LineReader::Outcome::Done:
            return reader.result(resolved->path);
        case LineReader::Outcome::Binary:
            return error_result(kBinary);
        case LineReader::Outcome::ReadError:
            break;
    }
    return error_result(kCannotOpen);
}

}  // namespace tarvikapp
