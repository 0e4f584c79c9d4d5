// A fake host for tests: the whole machine as a call sees it, held in
// memory. Folders, files, links and special files answered the way the
// system's file system answers (links reported by listings and is_link,
// followed by file_type, open and weakly_canonical), made and removed in
// memory; a clock that moves only when the test (or a sleep) moves it;
// the lookups (programs, own folder, registered Pythons, running
// processes, the Broker's endpoint) answering what the test set and
// nothing otherwise; children handed out from a queue or a factory the
// test gives (scripted children), never a real process. Calls can be made
// to fail as the system would refuse them, and every call that reached the
// host is recorded.
//
// Paths are absolute in the platform's spelling: "/w/a.txt" on POSIX,
// "C:\w\a.txt" on Windows (names fold case and '/' equals '\' there, as on
// the real system). memory_path() builds them from a '/'-separated text so
// that one test runs on both. The fake has no current directory: a
// relative path is not found (and has no weakly canonical form).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf.h"
#include "tarvik/platform/host.h"
#include "tests/support/scripted_child.h"

namespace tarvikapp::testing {

// "w/src/a.txt" -> "/w/src/a.txt" on POSIX, "C:\w\src\a.txt" on Windows.
// An empty text gives the root ("/" or "C:\").
WideString memory_path(std::string_view relative);
// The same as UTF-8, for the tools' string arguments and expected texts.
std::string memory_path_text(std::string_view relative);

class FakeHost final : public platform::Host {
public:
    // The path of a record is the path asked about; for Start the program,
    // FindProgram the stem, ProcessQuery the process id as decimal text.
    enum class Call {
        Canonical,
        Status,
        LinkTest,
        List,
        Open,
        Read,
        MakeDirectories,
        RemoveTree,
        Start,
        FindProgram,
        ProcessQuery,
    };
    struct CallRecord {
        Call call;
        WideString path;
    };
    using ChildFactory = std::function<std::unique_ptr<platform::Child>(const platform::SpawnOptions&)>;

    FakeHost();
    ~FakeHost() override;

    // Each creates the missing folders on the way and replaces whatever
    // was at `path`. A link's target is absolute, or relative to the
    // folder holding the link (as a symbolic link's is).
    void add_folder(const WideString& path);
    void add_file(const WideString& path, std::string bytes = "x\n");
    void add_link(const WideString& path, const WideString& target);
    // Neither file nor folder (a FIFO, a device): listed as Other, opened
    // as NotRegular.
    void add_special(const WideString& path);
    // Removes `path` and everything below it; false when nothing was there.
    bool remove(const WideString& path);

    // Makes `call` fail for `path` (compared lexically, links not followed)
    // as a refusal by the system: Canonical gives no form, Status Error,
    // LinkTest false, List AccessDenied, Open Failed, Read -1 (read, read_at
    // and read_capped of that file), MakeDirectories and RemoveTree change
    // nothing there, Start of that program fails as a process that could
    // not be started (error 5, access denied).
    void refuse(Call call, const WideString& path);
    // Makes listing `path` fail outright (ListStatus::Failed) after the
    // entries before the `after`-th were appended.
    void break_listing(const WideString& path, std::size_t after = 0);
    // What an opened file at `path` reports as its final path (as if the
    // file had been swapped for another between the checks and the open);
    // nullopt: the system cannot tell.
    void report_final_path(const WideString& path, std::optional<WideString> reported);

    // The clock: starts at 0 and moves by `ms` here, by every sleep_ms, and
    // after every reading by the step set (0: readings do not move it).
    // Scripted children given clock() share it with the host, so a wait on
    // them moves the time the host reports.
    void advance(std::uint64_t ms);
    void set_clock_step(std::uint64_t ms);
    ScriptClock& clock() const { return clock_; }

    // Lookups: what find_program answers for `stem` (nothing set: not
    // found), the own folder (empty: unknown), the registered Pythons
    // (none), which process ids run (none), and the Broker's endpoint,
    // `prefix` followed by the token (empty prefix: no endpoint).
    void set_program(std::u16string_view stem, WideString path);
    void set_own_folder(WideString folder);
    // What program_folders answers (none until set).
    void set_program_folders(std::vector<WideString> folders);
    void set_registered_pythons(std::vector<WideString> interpreters);
    void set_running(std::uint32_t pid, bool running = true);
    void set_broker_endpoint_prefix(WideString prefix);

    // Children: a start takes the first queued child, else asks the
    // factory, else fails as a program that is not there (Process, error
    // 2). The next start can be made to fail with `failure` instead.
    void queue_child(std::unique_ptr<platform::Child> child);
    void on_start(ChildFactory factory);
    void fail_next_start(platform::StartFailure failure);
    // Every start asked for, in order, refused ones included.
    std::vector<platform::SpawnOptions> starts() const;

    // Every call that reached this host, in order (read calls are
    // recorded under the opened path).
    std::vector<CallRecord> calls() const;
    // How many calls reached it for `path` (lexically equal), any kind.
    std::size_t calls_for(const WideString& path) const;
    void clear_calls();

    std::optional<WideString> weakly_canonical(const WideString& path) const override;
    platform::FileType file_type(const WideString& path) const override;
    bool is_link(const WideString& path) const override;
    platform::ListStatus list_directory(const WideString& directory,
                                        std::vector<platform::DirectoryEntry>& entries) const override;
    std::unique_ptr<platform::ReadableFile> open(const WideString& path, platform::SharedReadFile::Links links,
                                                 platform::SharedReadFile::OpenStatus& status) const override;
    std::string read_capped(const WideString& path, std::uint64_t cap,
                            platform::CappedReadStatus* status) const override;
    bool make_directories(const WideString& path) const override;
    bool remove_tree(const WideString& path) const override;
    std::unique_ptr<platform::Child> start_child(const platform::SpawnOptions& options,
                                                 platform::StartFailure& failure) const override;
    std::uint64_t monotonic_ms() const override;
    void sleep_ms(std::uint32_t ms) const override;
    bool process_running(std::uint32_t pid) const override;
    WideString find_program(std::u16string_view stem) const override;
    WideString own_folder() const override;
    std::vector<WideString> program_folders() const override;
    std::vector<WideString> registered_pythons() const override;
    WideString broker_endpoint(std::string_view token) const override;

    struct Node;

private:
    struct Resolved;
    friend class MemoryReadableFile;

    Resolved resolve(const WideString& path, bool follow_last) const;
    bool refused(Call call, const std::vector<WideString>& key) const;
    void record(Call call, const WideString& path) const;
    Node* make_parent(const WideString& path, WideString& name);

    std::unique_ptr<Node> root_;
    mutable std::mutex mutex_;
    mutable std::vector<CallRecord> calls_;
    std::vector<std::pair<Call, std::vector<WideString>>> refusals_;
    std::vector<std::pair<std::vector<WideString>, std::size_t>> broken_listings_;
    std::vector<std::pair<std::vector<WideString>, std::optional<WideString>>> final_paths_;

    mutable ScriptClock clock_;
    std::atomic<std::uint64_t> clock_step_ms_{0};
    std::map<WideString, WideString> programs_;
    WideString own_folder_;
    std::vector<WideString> program_folders_;
    std::vector<WideString> pythons_;
    std::set<std::uint32_t> running_;
    WideString broker_prefix_;
    mutable std::deque<std::unique_ptr<platform::Child>> queued_children_;
    ChildFactory factory_;
    mutable std::optional<platform::StartFailure> next_start_failure_;
    mutable std::vector<platform::SpawnOptions> starts_;
};

}  // namespace tarvikapp::testing
