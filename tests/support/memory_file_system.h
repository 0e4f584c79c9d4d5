// An in-memory file system for tests: folders, files, links and special
// files held in memory and answered the way the system's file system
// answers (links reported by listings and is_link, followed by file_type,
// open and weakly_canonical), plus calls made to fail for one path as the
// system would refuse them, and a record of every call that reached it.
//
// Paths are absolute in the platform's spelling: "/w/a.txt" on POSIX,
// "C:\w\a.txt" on Windows (names fold case and '/' equals '\' there, as on
// the real system). memory_path() builds them from a '/'-separated text so
// that one test runs on both. The fake has no current directory: a
// relative path is not found (and has no weakly canonical form).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp::testing {

// "w/src/a.txt" -> "/w/src/a.txt" on POSIX, "C:\w\src\a.txt" on Windows.
// An empty text gives the root ("/" or "C:\").
WideString memory_path(std::string_view relative);
// The same as UTF-8, for the tools' string arguments and expected texts.
std::string memory_path_text(std::string_view relative);

class MemoryFileSystem final : public platform::FileSystem {
public:
    enum class Call { Canonical, Status, LinkTest, List, Open, Read };
    struct CallRecord {
        Call call;
        WideString path;
    };

    MemoryFileSystem();
    ~MemoryFileSystem() override;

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
    // and read_capped of that file).
    void refuse(Call call, const WideString& path);
    // Makes listing `path` fail outright (ListStatus::Failed) after the
    // entries before the `after`-th were appended.
    void break_listing(const WideString& path, std::size_t after = 0);
    // What an opened file at `path` reports as its final path (as if the
    // file had been swapped for another between the checks and the open);
    // nullopt: the system cannot tell.
    void report_final_path(const WideString& path, std::optional<WideString> reported);

    // Every call that reached this file system, in order (read calls are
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
};

}  // namespace tarvikapp::testing
