// A terminal store held in memory, and the text of its files: what the
// store, transcript and tool tests share. The call context points at an
// in-memory TarvikApp folder that also holds the data layout's files;
// pruning deletes there, and says what it deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "broker/terminal/terminal_context.h"
#include "broker/terminal/terminal_records.h"
#include "core/utf.h"
#include "tests/support/memory_file_system.h"

namespace tarvikapp::testing {

class MemoryStore {
public:
    MemoryStore() {
        context_.app_folder = path("");
        context_.files = &files_;
        context_.remove_folder = [this](const WideString& folder) {
            removed_.push_back(folder);
            return files_.remove(folder);
        };
        // The data layout in the same folder, as the desktop application
        // keeps it; its directories are only counted, never made.
        context_.data = app_data_paths(memory_path("local"), u"");
        context_.make_directories = [this](const AppDataPaths& data) {
            if (data.data_root == context_.data.data_root) ++layouts_made_;
        };
        files_.add_folder(context_.app_folder);
    }
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    const TerminalContext& context() const { return context_; }
    MemoryFileSystem& files() { return files_; }
    // What pruning deleted, in order.
    const std::vector<WideString>& removed() const { return removed_; }
    // How often the data layout's directories were asked for.
    int layouts_made() const { return layouts_made_; }

    // A path in the TarvikApp folder; `rel` written with '/'.
    static WideString path(std::string_view rel) {
        std::string full = "local/TarvikApp";
        if (!rel.empty()) (full += '/') += rel;
        return memory_path(full);
    }
    static WideString session_path(const std::string& folder, std::string_view file = "") {
        std::string rel = "terminal-sessions/" + folder;
        if (!file.empty()) (rel += '/') += file;
        return path(rel);
    }

    void write(std::string_view rel, const std::string& text) { files_.add_file(path(rel), text); }
    // A session folder with its session.json and transcript.jsonl, each
    // left out when empty.
    void session(const std::string& folder, const std::string& meta, const std::string& transcript = "") {
        files_.add_folder(session_path(folder));
        if (!meta.empty()) files_.add_file(session_path(folder, "session.json"), meta);
        if (!transcript.empty()) files_.add_file(session_path(folder, "transcript.jsonl"), transcript);
    }

private:
    MemoryFileSystem files_;
    TerminalContext context_;
    std::vector<WideString> removed_;
    int layouts_made_ = 0;
};

inline std::string meta(const std::string& id, const std::string& last, bool closed, const std::string& name = "") {
    return R"({"terminalSessionId":")" + id + R"(","terminalName":")" + name + R"(","lastActivity":")" + last +
           R"(","closed":)" + (closed ? "true" : "false") + "}";
}

inline std::string line(const std::string& type, const std::string& content, const std::string& extra = "") {
    return R"({"type":")" + type + R"(","content":")" + content + "\"" + extra + "}\n";
}

inline std::vector<std::string> ids(const std::vector<TerminalSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions)
        out.push_back(s.id);
    return out;
}

inline std::vector<std::string> contents(const std::vector<TranscriptEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(e.content);
    return out;
}

}  // namespace tarvikapp::testing
