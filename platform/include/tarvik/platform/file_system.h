// The file system as one object, for code that walks and reads user files:
// the calls of fs.h behind an interface, so that a test can hand the same
// code an in-memory tree (or one that fails a chosen call) instead of the
// disk. It is the reading part of the host (host.h), whose system_host()
// is the real one; code that only reads takes this narrower interface.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvik/platform/app_data.h"
#include "tarvik/platform/fs.h"

namespace tarvikapp::platform {

// An opened file, as SharedReadFile reads it.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // Bytes read, 0 at the end, -1 on failure.
    virtual std::int64_t read(char* buffer, std::size_t size) = 0;
    // Bytes read starting at `offset`, 0 at or past the end, -1 on failure.
    virtual std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size) = 0;
    virtual std::optional<std::uint64_t> size() const = 0;
    // The path of the opened file as the system reports it now.
    virtual std::optional<WideString> final_path() const = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual std::optional<WideString> weakly_canonical(const WideString& path) const = 0;
    virtual FileType file_type(const WideString& path) const = 0;
    virtual bool is_link(const WideString& path) const = 0;
    virtual ListStatus list_directory(const WideString& directory, std::vector<DirectoryEntry>& entries) const = 0;
    // The open file, or null with `status` saying why (as SharedReadFile::open).
    virtual std::unique_ptr<ReadableFile> open(const WideString& path, SharedReadFile::Links links,
                                               SharedReadFile::OpenStatus& status) const = 0;
    // The open file, or null when it could not be opened, for a reader that
    // does not tell why.
    std::unique_ptr<ReadableFile> open_readable(const WideString& path,
                                                SharedReadFile::Links links = SharedReadFile::Links::Follow) const {
        SharedReadFile::OpenStatus ignored = SharedReadFile::OpenStatus::Failed;
        return open(path, links, ignored);
    }
    // A small file whole, writers kept out while it is read (as
    // read_file_capped of app_data.h).
    virtual std::string read_capped(const WideString& path, std::uint64_t cap, CappedReadStatus* status) const = 0;
};

}  // namespace tarvikapp::platform
