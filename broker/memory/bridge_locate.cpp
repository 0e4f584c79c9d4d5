// Finding the ways to run the library bridge, in a fixed order: the VORLEN
// executable shipped beside the program, the adapter script beside it run
// by an interpreter, an installed VORLEN, and the library's own module.
// Nothing is started here: an interpreter shows whether it can import the
// library when it is started as the bridge (library_bridge.cpp), so no
// separate interpreter is started only to find that out.
//
// Everything is asked of the call's host: files, programs, the registered
// interpreters, the program's own folder. Programs are found by the host's
// executable search, which never looks in the current directory: agents
// start the program inside a project checkout, and a checkout must not
// plant a python or vorlen that we run. For the same reason the bridge runs
// in the program's own directory, because Python puts its current directory
// first on the module path for -m, and a kmq_vorlen package planted in a
// checkout would otherwise be imported and run. When that folder is not
// known as an absolute path (no /proc in a sandbox, a path past the
// system's limit), nothing is looked up beside the program and nothing
// starts: a relative or empty folder would mean the current directory
// again.
//
// What decided the list is kept with it (BridgeLaunchKey), so that a launch
// that worked can be started again by later calls without the search.
#include <filesystem>

#include "broker/memory/library_bridge.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/host.h"

namespace tarvikapp {

namespace {

// The directory of a path by the platform's parent rule.
WideString parent_of(const WideString& path) {
    return std::filesystem::path(path).parent_path().u16string();
}

WideString folder_of(const platform::Host& host) {
    const WideString directory = host.own_folder();
    if (directory.empty() || !std::filesystem::path(directory).is_absolute()) return {};
    return directory;
}

}  // namespace

WideString bridge_directory(const BridgeSearch& search) {
    return folder_of(*search.host);
}

bool tells_import_failure(std::string_view line) {
    for (const std::string_view text : {"ModuleNotFoundError", "ImportError", "No module named"})
        if (line.find(text) != std::string_view::npos) return true;
    return false;
}

bool BridgeLaunchKey::holds(const platform::Host& host) const {
    if (folder_of(host) != folder || host.program_folders() != program_folders ||
        host.registered_pythons() != registered)
        return false;
    for (const auto& [path, type] : looked_at)
        if (host.file_type(path) != type) return false;
    return true;
}

std::optional<BridgeLaunch> BridgeLaunchMemory::recall(const platform::Host& host) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!kept_ || !kept_->second.holds(host)) return std::nullopt;
    return kept_->first;
}

void BridgeLaunchMemory::remember(const BridgeLaunch& launch, BridgeLaunchKey key) {
    std::lock_guard<std::mutex> guard(mutex_);
    kept_.emplace(launch, std::move(key));
}

void BridgeLaunchMemory::forget() {
    std::lock_guard<std::mutex> guard(mutex_);
    kept_.reset();
}

BridgePlan plan_library_bridge(const BridgeSearch& search) {
    const platform::Host& host = *search.host;
    BridgePlan plan;
    const WideString dir = folder_of(host);
    if (dir.empty()) {
        plan.failure = kVorlenNoOwnFolder;
        return plan;
    }
    BridgeLaunchKey& key = plan.key;
    key.folder = dir;
    key.program_folders = host.program_folders();
    key.registered = host.registered_pythons();
    auto is_file = [&](const WideString& path) {
        if (path.empty()) return false;
        const platform::FileType type = host.file_type(path);
        key.looked_at.emplace_back(path, type);
        return type == platform::FileType::Regular;
    };
    auto add = [&](const WideString& executable, std::vector<std::string> arguments, bool interpreter) {
        BridgeLaunch launch;
        launch.available = true;
        launch.executable = executable;
        launch.arguments = std::move(arguments);
        launch.interpreter = interpreter;
        plan.launches.push_back(std::move(launch));
    };

    const WideString shipped =
        platform::append_path(platform::append_path(dir, u"vorlen"), platform::executable_file_name(u"vorlen"));
    if (is_file(shipped)) {
        add(shipped, {"bridge"}, false);
        return plan;
    }

    const WideString installed = host.find_program(u"vorlen");
    const WideString adapter = platform::append_path(dir, u"vorlen_bridge_adapter.py");
    if (is_file(adapter)) {
        std::vector<WideString> candidates;
        if (!installed.empty()) {
            candidates.push_back(
                platform::append_path(parent_of(parent_of(installed)), platform::executable_file_name(u"python")));
        }
        for (const char16_t* name : {u"python", u"python3", u"py"}) {
            WideString path = host.find_program(name);
            if (!path.empty()) candidates.push_back(std::move(path));
        }
        for (const WideString& path : key.registered)
            candidates.push_back(path);
        for (const WideString& interpreter : candidates)
            if (is_file(interpreter)) add(interpreter, {"-u", wide_to_utf8(adapter)}, true);
    }

    if (!installed.empty()) {
        add(installed, {"bridge"}, false);
        return plan;
    }

    for (const char16_t* name : {u"python", u"python3", u"py"}) {
        const WideString interpreter = host.find_program(name);
        if (is_file(interpreter)) add(interpreter, {"-m", "kmq_vorlen.bridge"}, true);
    }
    if (plan.launches.empty()) plan.failure = kVorlenNotInstalled;
    return plan;
}

}  // namespace tarvikapp
