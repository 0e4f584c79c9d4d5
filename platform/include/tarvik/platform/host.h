// The machine as one object: everything a tool call asks of the operating
// system beyond its own memory. Files (read, listed, made and removed),
// child processes, the clock, whether a process runs, and the lookups a
// call makes (a program by its name, the program's own folder, the
// registered Python installations, the Broker's endpoint).
//
// Every call context holds the host it was given and none falls back to
// the machine, so a test hands a call a fake host (tests/support) and
// nothing it forgot reaches the disk or starts a process. system_host() is
// the machine and costs nothing to get; HostWrapper forwards every call to
// another host, so a variant that changes one answer overrides one method.
//
// Thread safety: the system host may be used from any thread. Lifetime: a
// host outlives every context that points at it and every child it started.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/utf.h"
#include "tarvik/platform/app_data.h"
#include "tarvik/platform/broker_pipe.h"
#include "tarvik/platform/child.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/file_system.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/process_liveness.h"
#include "tarvik/platform/python_registry.h"
#include "tarvik/platform/remove_tree.h"
#include "tarvik/platform/self.h"

namespace tarvikapp::platform {

// Why a start_child gave no child: the kind (never None then) and the
// system's error code for it (Windows: GetLastError; POSIX: errno), 0 when
// there is none.
struct StartFailure {
    SpawnFailure kind = SpawnFailure::None;
    std::uint32_t system_error = 0;
};

class Host : public FileSystem {
public:
    // Files: the FileSystem calls (read_capped reads a small file whole),
    // and the two changes a call may make.
    //
    // Every directory along `path` made, failures passed over; true when
    // `path` is an existing directory afterwards (create_directory_path).
    virtual bool make_directories(const WideString& path) const = 0;
    // `path` and everything in it removed without following a link; true
    // when nothing is left there (remove_tree_no_follow).
    virtual bool remove_tree(const WideString& path) const = 0;

    // A started child, or null with `failure` saying why. A child is
    // started with exactly what `options` asks (process.h); ending it,
    // and what a contained child started, is the Child's to do.
    virtual std::unique_ptr<Child> start_child(const SpawnOptions& options, StartFailure& failure) const = 0;

    // Milliseconds on a clock that never goes back, and a pause on it.
    virtual std::uint64_t monotonic_ms() const = 0;
    virtual void sleep_ms(std::uint32_t ms) const = 0;

    // Whether a process with this id runs (process_liveness.h).
    virtual bool process_running(std::uint32_t pid) const = 0;

    // The program called `stem` ("rg", "python"), with the system's suffix
    // added, by the executable search of exe_search.h (never the current
    // directory); empty when there is none.
    virtual WideString find_program(std::u16string_view stem) const = 0;
    // The folders find_program looks in, in its order (no file looked at).
    virtual std::vector<WideString> program_folders() const = 0;
    // The folder of the running program; empty when it is unknown.
    virtual WideString own_folder() const = 0;
    // The Python interpreters the installers registered, unchecked, in the
    // order of python_registry.h; none on systems without a registry.
    virtual std::vector<WideString> registered_pythons() const = 0;
    // Where the Broker of the session with `token` answers. The name
    // carries the token: the caller wipes it after use.
    virtual WideString broker_endpoint(std::string_view token) const = 0;
};

// The machine this program runs on.
const Host& system_host();

// Forwards every call to `target`; derive and override what should differ.
class HostWrapper : public Host {
public:
    explicit HostWrapper(const Host& target) : target_(target) {}
    const Host& target() const { return target_; }

    std::optional<WideString> weakly_canonical(const WideString& path) const override {
        return target_.weakly_canonical(path);
    }
    FileType file_type(const WideString& path) const override { return target_.file_type(path); }
    bool is_link(const WideString& path) const override { return target_.is_link(path); }
    ListStatus list_directory(const WideString& directory, std::vector<DirectoryEntry>& entries) const override {
        return target_.list_directory(directory, entries);
    }
    std::unique_ptr<ReadableFile> open(const WideString& path, SharedReadFile::Links links,
                                       SharedReadFile::OpenStatus& status) const override {
        return target_.open(path, links, status);
    }
    std::string read_capped(const WideString& path, std::uint64_t cap, CappedReadStatus* status) const override {
        return target_.read_capped(path, cap, status);
    }
    bool make_directories(const WideString& path) const override { return target_.make_directories(path); }
    bool remove_tree(const WideString& path) const override { return target_.remove_tree(path); }
    std::unique_ptr<Child> start_child(const SpawnOptions& options, StartFailure& failure) const override {
        return target_.start_child(options, failure);
    }
    std::uint64_t monotonic_ms() const override { return target_.monotonic_ms(); }
    void sleep_ms(std::uint32_t ms) const override { target_.sleep_ms(ms); }
    bool process_running(std::uint32_t pid) const override { return target_.process_running(pid); }
    WideString find_program(std::u16string_view stem) const override { return target_.find_program(stem); }
    std::vector<WideString> program_folders() const override { return target_.program_folders(); }
    WideString own_folder() const override { return target_.own_folder(); }
    std::vector<WideString> registered_pythons() const override { return target_.registered_pythons(); }
    WideString broker_endpoint(std::string_view token) const override { return target_.broker_endpoint(token); }

private:
    const Host& target_;
};

namespace detail {

class SystemReadableFile final : public ReadableFile {
public:
    SharedReadFile file;
    std::int64_t read(char* buffer, std::size_t size) override { return file.read(buffer, size); }
    std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
        return file.read_at(offset, buffer, size);
    }
    std::optional<std::uint64_t> size() const override { return file.size(); }
    std::optional<WideString> final_path() const override { return file.final_path(); }
};

// The functions of the platform headers behind the interface: one
// implementation for every system, since each function already is the
// system's own.
class SystemHost final : public Host {
public:
    std::optional<WideString> weakly_canonical(const WideString& path) const override {
        return platform::weakly_canonical(path);
    }
    FileType file_type(const WideString& path) const override { return platform::file_type(path); }
    bool is_link(const WideString& path) const override { return platform::is_link(path); }
    ListStatus list_directory(const WideString& directory, std::vector<DirectoryEntry>& entries) const override {
        return platform::list_directory(directory, entries);
    }
    std::unique_ptr<ReadableFile> open(const WideString& path, SharedReadFile::Links links,
                                       SharedReadFile::OpenStatus& status) const override {
        auto opened = std::make_unique<SystemReadableFile>();
        status = opened->file.open(path, links);
        if (status != SharedReadFile::OpenStatus::Ok) return nullptr;
        return opened;
    }
    std::string read_capped(const WideString& path, std::uint64_t cap, CappedReadStatus* status) const override {
        return read_file_capped(path, cap, status);
    }
    bool make_directories(const WideString& path) const override { return create_directory_path(path); }
    bool remove_tree(const WideString& path) const override { return remove_tree_no_follow(path); }
    std::unique_ptr<Child> start_child(const SpawnOptions& options, StartFailure& failure) const override {
        auto child = std::make_unique<ChildProcess>();
        if (child->start(options)) {
            failure = {};
            return child;
        }
        failure = {child->failure(), child->start_error()};
        return nullptr;
    }
    std::uint64_t monotonic_ms() const override { return platform::monotonic_ms(); }
    void sleep_ms(std::uint32_t ms) const override { platform::sleep_ms(ms); }
    bool process_running(std::uint32_t pid) const override { return platform::process_running(pid); }
    WideString find_program(std::u16string_view stem) const override {
        return find_executable(executable_file_name(stem));
    }
    std::vector<WideString> program_folders() const override { return executable_search_folders(); }
    WideString own_folder() const override { return own_executable_path().parent_path().u16string(); }
    std::vector<WideString> registered_pythons() const override { return registered_python_executables(); }
    WideString broker_endpoint(std::string_view token) const override { return broker_pipe_name(token); }
};

}  // namespace detail

inline const Host& system_host() {
    static const detail::SystemHost instance;
    return instance;
}

}  // namespace tarvikapp::platform
