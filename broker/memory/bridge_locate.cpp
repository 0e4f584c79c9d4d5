// Finding a way to run the library bridge, in a fixed order: the VORLEN
// executable shipped beside the program, the adapter script beside it run
// by an interpreter that can import the library, an installed VORLEN, and
// the library's own module. Every interpreter is proved by a probe first.
//
// Everything is asked of the call's host: files, programs, the registered
// interpreters, the program's own folder, the probe's start and clock.
// Programs are found by the host's executable search, which never looks
// in the current directory: agents start the program inside a project
// checkout, and a checkout must not plant a python or vorlen that we run.
// For the same reason the probe (and the bridge) run in the program's own
// directory, because Python puts its current directory first on the module
// path for -c and -m, and a kmq_vorlen package planted in a checkout would
// otherwise be imported and run. When that folder is not known as an
// absolute path (no /proc in a sandbox, a path past the system's limit),
// nothing is looked up beside the program and nothing starts: a relative
// or empty folder would mean the current directory again.
#include <algorithm>
#include <filesystem>

#include "broker/memory/library_bridge.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/host.h"

namespace tarvikapp {

namespace {

bool is_file(const platform::Host& host, const WideString& path) {
    return !path.empty() && host.file_type(path) == platform::FileType::Regular;
}

// The directory of a path by the platform's parent rule.
WideString parent_of(const WideString& path) {
    return std::filesystem::path(path).parent_path().u16string();
}

}  // namespace

WideString bridge_directory(const BridgeSearch& search) {
    const WideString directory = search.host->own_folder();
    if (directory.empty() || !std::filesystem::path(directory).is_absolute()) return {};
    return directory;
}

bool probe_python_bridge(const WideString& interpreter, BridgeLaunch& launch, const BridgeSearch& search) {
    const WideString directory = bridge_directory(search);
    if (directory.empty()) {
        launch.failure = kVorlenNoOwnFolder;
        return false;
    }
    platform::SpawnOptions options;
    options.program = std::filesystem::path(interpreter);
    options.args = {"-c", "import kmq_vorlen.bridge"};
    options.in = platform::ChildStream::Null;
    options.out = platform::ChildStream::Pipe;
    options.err = platform::ChildStream::Output;
    options.working_directory = std::filesystem::path(directory);
    options.contain = true;  // what the interpreter starts ends with the probe
    const platform::Host& host = *search.host;
    platform::StartFailure failure;
    const std::unique_ptr<platform::Child> started = host.start_child(options, failure);
    if (!started) {
        if (failure.kind == platform::SpawnFailure::Pipe) {
            launch.failure.clear();
        } else {
            launch.failure =
                "Python probe could not start (Windows error " + std::to_string(failure.system_error) + ")";
        }
        return false;
    }
    platform::Child& child = *started;
    // The probe's output means nothing, but it is drained and dropped:
    // an interpreter (or a launcher script in front of it) that writes
    // warnings must neither block on a full pipe nor die of a closed one.
    const std::uint64_t deadline = host.monotonic_ms() + search.probe_wait_ms;
    std::optional<int> code;
    char sink[4096];
    for (;;) {
        const std::uint64_t now = host.monotonic_ms();
        if (now >= deadline) break;
        const unsigned ready =
            child.wait_any(platform::kChildOutput | platform::kChildExited,
                           static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, 1000)));
        std::int64_t waiting = 0;
        while ((waiting = child.output_available()) > 0)
            child.read_output(sink, sizeof sink);
        if (ready & platform::kChildExited) {
            code = child.wait(0);
            break;
        }
        if (waiting < 0) {  // the pipe has closed: nothing more to drain
            const std::uint64_t later = host.monotonic_ms();
            code = child.wait(static_cast<std::uint32_t>(later < deadline ? deadline - later : 0));
            break;
        }
    }
    if (!code) {
        // Ended by force: exit code 1 on every system (POSIX would report
        // the signal).
        child.kill();
        child.wait(search.probe_grace_ms);
        code = 1;
    }
    const int exit_code = *code;
    if (exit_code != 0) {
        launch.failure = "Python could not import VORLEN (exit " + std::to_string(exit_code) + ")";
        return false;
    }
    launch.available = true;
    launch.executable = interpreter;
    launch.arguments = {"-m", "kmq_vorlen.bridge"};
    launch.failure.clear();
    return true;
}

BridgeLaunch locate_library_bridge(const BridgeSearch& search) {
    const platform::Host& host = *search.host;
    BridgeLaunch launch;
    const WideString dir = bridge_directory(search);
    if (dir.empty()) {
        launch.failure = kVorlenNoOwnFolder;
        return launch;
    }
    const WideString shipped =
        platform::append_path(platform::append_path(dir, u"vorlen"), platform::executable_file_name(u"vorlen"));
    if (is_file(host, shipped)) {
        launch.available = true;
        launch.executable = shipped;
        launch.arguments = {"bridge"};
        return launch;
    }

    bool probed = false;
    auto try_interpreter = [&](const WideString& interpreter) {
        if (!is_file(host, interpreter)) return false;
        probed = true;
        return probe_python_bridge(interpreter, launch, search);
    };

    const WideString installed = host.find_program(u"vorlen");
    const WideString adapter = platform::append_path(dir, u"vorlen_bridge_adapter.py");
    if (is_file(host, adapter)) {
        std::vector<WideString> candidates;
        if (!installed.empty()) {
            candidates.push_back(
                platform::append_path(parent_of(parent_of(installed)), platform::executable_file_name(u"python")));
        }
        for (const char16_t* name : {u"python", u"python3", u"py"}) {
            WideString path = host.find_program(name);
            if (!path.empty()) candidates.push_back(std::move(path));
        }
        for (WideString& path : host.registered_pythons())
            candidates.push_back(std::move(path));
        for (const WideString& interpreter : candidates) {
            if (try_interpreter(interpreter)) {
                launch.arguments = {"-u", wide_to_utf8(adapter)};
                return launch;
            }
        }
    }

    if (!installed.empty()) {
        launch.available = true;
        launch.executable = installed;
        launch.arguments = {"bridge"};
        launch.failure.clear();
        return launch;
    }

    for (const char16_t* name : {u"python", u"python3", u"py"}) {
        if (try_interpreter(host.find_program(name))) return launch;
    }
    launch.available = false;
    if (!probed || launch.failure.empty()) launch.failure = kVorlenNotInstalled;
    return launch;
}

}  // namespace tarvikapp
