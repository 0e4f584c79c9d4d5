// Listing the session folders, reading one session's metadata, pruning
// expired closed sessions, and finding sessions by id or name.
#include "broker/terminal/session_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "broker/terminal/shared_json_file.h"
#include "broker/terminal/store_files.h"
#include "core/ascii.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp {

namespace {

// Now minus `days`, in the fixed-width UTC form the transcripts use, so
// that a byte-wise comparison orders it correctly against lastActivity.
std::string retention_cutoff(int days) {
    using namespace std::chrono;
    const auto at = floor<seconds>(system_clock::now()) - seconds(static_cast<std::int64_t>(days) * 86400);
    const auto day = floor<std::chrono::days>(at);
    const year_month_day ymd(day);
    const hh_mm_ss<seconds> time(at - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.000Z", static_cast<unsigned>(int(ymd.year())),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(time.hours().count()), static_cast<unsigned>(time.minutes().count()),
                  static_cast<unsigned>(time.seconds().count()));
    return text;
}

}  // namespace

TerminalSession read_session(const platform::FileSystem& files, const WideString& folder) {
    TerminalSession s;
    s.folder = folder;
    const std::size_t cut = platform::last_path_separator(folder);
    s.id = wide_to_utf8(cut == WideString::npos ? std::u16string_view(folder)
                                                : std::u16string_view(folder).substr(cut + 1));
    const JsonValue meta = read_shared_json_file(files, platform::append_path(folder, u"session.json"));
    if (meta.is_object()) {
        const std::string id = meta.get("terminalSessionId").as_string();
        if (!id.empty()) s.id = id;
        s.name = meta.get("terminalName").as_string();
        s.shell = meta.get("shell").as_string();
        s.cwd = meta.get("cwd").as_string();
        s.created = meta.get("created").as_string();
        s.last_activity = meta.get("lastActivity").as_string();
        if (s.last_activity.empty()) s.last_activity = s.created;
        s.closed = meta.get("closed").as_bool(false);
    }
    if (const auto transcript = files.open_readable(transcript_path(s))) {
        if (const auto size = transcript->size()) s.transcript_bytes = static_cast<std::int64_t>(*size);
    }
    return s;
}

WideString transcript_path(const TerminalSession& session) {
    return platform::append_path(session.folder, u"transcript.jsonl");
}

std::vector<TerminalSession> list_sessions(const TerminalContext& context, bool prune) {
    std::vector<TerminalSession> sessions;
    const platform::FileSystem& files = *context.host;
    const WideString root = terminal_sessions_root(context);
    if (root.empty() || files.file_type(root) != platform::FileType::Directory) return sessions;
    const int days = read_retention_days(context);
    const std::string cutoff = days > 0 ? retention_cutoff(days) : std::string();

    // The root itself may be a link to where the application keeps its
    // sessions; the listing (which never enters a link) starts from its
    // final path.
    const WideString folder_root = files.weakly_canonical(root).value_or(root);
    std::vector<platform::DirectoryEntry> entries;
    // A failure part-way still leaves the entries read so far: they are
    // listed, and the next call tries again.
    files.list_directory(folder_root, entries);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        const WideString folder = platform::append_path(folder_root, entry.name);
        // Status follows links: a session folder that is a link is listed
        // and read through it (only deletion never follows one). An entry
        // whose status cannot be read is skipped.
        if (files.file_type(folder) != platform::FileType::Directory) continue;
        TerminalSession s = read_session(files, folder);
        if (prune && days > 0 && s.closed && !s.last_activity.empty() && s.last_activity < cutoff) {
            context.host->remove_tree(folder);
            continue;
        }
        sessions.push_back(std::move(s));
    }
    std::stable_sort(sessions.begin(), sessions.end(), [](const TerminalSession& a, const TerminalSession& b) {
        return a.last_activity > b.last_activity;
    });
    return sessions;
}

JsonValue session_to_json(const TerminalSession& s) {
    JsonValue v = JsonValue::object();
    v.set("terminalSessionId") = s.id;
    v.set("terminalName") = s.name;
    v.set("shell") = s.shell;
    v.set("cwd") = s.cwd;
    v.set("created") = s.created;
    v.set("lastActivity") = s.last_activity;
    v.set("closed") = s.closed;
    v.set("transcriptBytes") = s.transcript_bytes;
    return v;
}

const TerminalSession* find_session_by_id(const std::vector<TerminalSession>& sessions, const std::string& id) {
    for (const auto& s : sessions) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

std::vector<const TerminalSession*> find_sessions_by_name(const std::vector<TerminalSession>& sessions,
                                                          const std::string& name) {
    std::vector<const TerminalSession*> found;
    for (const auto& s : sessions) {
        if (ascii_iequal(s.name, name)) found.push_back(&s);
    }
    return found;
}

}  // namespace tarvikapp
