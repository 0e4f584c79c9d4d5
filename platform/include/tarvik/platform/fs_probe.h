// A look at every call that fs.h passes to the file system, for tests: to
// show that a refused path never reached the system (on Windows even a
// status query of a UNC path opens a network connection), and to make one
// call fail the way the system would refuse it. Nothing installs a probe
// outside the tests; without one the cost is one atomic load per call.
#pragma once

#include <atomic>
#include <string_view>

namespace tarvikapp::platform {

enum class FileSystemCall {
    Canonical,  // weakly_canonical
    Status,     // file_type
    LinkTest,   // is_link
    List,       // list_directory
    Open,       // SharedReadFile::open
};

class FileSystemProbe {
public:
    virtual ~FileSystemProbe() = default;
    // Called before the call reaches the system. False makes the call fail
    // as if the system had refused it (access denied).
    virtual bool allow(FileSystemCall call, std::u16string_view path) = 0;
};

namespace detail {
inline std::atomic<FileSystemProbe*> file_system_probe{nullptr};
}

// Installs `probe` (nullptr removes it) and returns the one it replaces.
inline FileSystemProbe* set_file_system_probe(FileSystemProbe* probe) {
    return detail::file_system_probe.exchange(probe);
}

// For the implementations in fs.cpp: whether the call may go ahead.
inline bool file_system_call_allowed(FileSystemCall call, std::u16string_view path) {
    FileSystemProbe* probe = detail::file_system_probe.load(std::memory_order_relaxed);
    return probe == nullptr || probe->allow(call, path);
}

}  // namespace tarvikapp::platform
