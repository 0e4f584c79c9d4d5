// A terminal store held in memory, and the text of its files: what the
// store, transcript and tool tests share. The call context's host is a
// fake one whose TarvikApp folder also holds the data layout's files;
// pruning deletes there, and the host's record says what it deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "broker/terminal/terminal_context.h"
#include "broker/terminal/terminal_records.h"
#include "core/utf.h"
#include "tests/support/fake_host.h"

namespace tarvikapp::testing {

class MemoryStore {
public:
    MemoryStore() {
        context_.app_folder = path("");
        context_.host = &files_;
        // The data layout in the same folder, as the desktop application
        // keeps it.
        context_.data = app_data_paths(memory_path("local"), u"");
        files_.add_folder(context_.app_folder);
    }
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    const TerminalContext& context() const { return context_; }
    FakeHost& files() { return files_; }
    // What pruning deleted, in order.
    std::vector<WideString> removed() const {
        std::vector<WideString> removed;
        for (const auto& call : files_.calls()) {
            if (call.call == FakeHost::Call::RemoveTree) removed.push_back(call.path);
        }
        return removed;
    }
    // How often the data layout's directories were made (its plans folder
    // is made once per layout; the root is also the window's folder here).
    int layouts_made() const {
        int made = 0;
        for (const auto& call : files_.calls())
            made += call.call == FakeHost::Call::MakeDirectories && call.path == context_.data.plans_dir;
        return made;
    }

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
    FakeHost files_;
    TerminalContext context_;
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
