// A stand-in for the desktop application's terminal recorder: runs real
// commands through the platform's process layer and records them in the
// application's on-disk format, so that tests and the demo read real
// transcripts.
//
//   terminal_recorder SCRIPT            SCRIPT is JSON text, or @FILE holding it
//   terminal_recorder --print TEXT [--stderr TEXT] [--exit N]
//                                       a small command that works the same on
//                                       every system: TEXT to standard output,
//                                       the other TEXT to standard error
//
// Script members (all optional):
//   "app_folder": the application's data folder (default: %LOCALAPPDATA%
//                 joined with TarvikApp); sessions go to its terminal-sessions
//   "sessions": [session, ...], each with
//      "folder":   folder name (default: the session id)
//      "session":  members of session.json; "created" and "lastActivity"
//                  default to the first and last event time; false writes
//                  no session.json at all
//      "commands": [{"argv": [program, arg...]} or {"print": TEXT,
//                  "stderr": TEXT, "exit": N} (this program's --print),
//                  with "display" (the command text recorded), "commandId",
//                  "cwd", "origin", "merge": true (one "output" stream, as a
//                  pseudo console records it; otherwise "stdout" and
//                  "stderr" events), "exit_message" (content of the
//                  system_message that carries the exit code)]
//      "events":   transcript lines appended as given ("timestamp" filled in
//                  when missing)
//      "raw":      text appended to the transcript exactly as given (a line
//                  still being written, say)
//   "retention": written as terminal-retention.json (any JSON value)
//   "context":   members of terminal-context.json; "processId" defaults to
//                this process's id and "updated" to now
//   "clock":     milliseconds since 1970 for the first recorded event; each
//                later event is one second later (default: the real time)
//   "hold": true keep running (so the context's writer stays alive) until
//                standard input closes
//
// Standard output: {"processId":N,"ready":true} once everything is written.
// Timestamps are UTC in the fixed-width form 2026-01-31T09:05:00.123Z.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/command_line.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/process_liveness.h"
#include "tarvik/platform/self.h"
#include "tarvik/platform/stdio.h"

using namespace tarvikapp;
namespace fs = std::filesystem;

namespace {

fs::path to_path(const std::string& utf8) {
    return fs::path(utf8_to_wide(utf8));
}

std::string format_utc(std::chrono::sys_time<std::chrono::milliseconds> at) {
    using namespace std::chrono;
    const auto day = floor<days>(at);
    const year_month_day ymd(day);
    const hh_mm_ss<milliseconds> t(at - day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", int(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(t.hours().count()), static_cast<unsigned>(t.minutes().count()),
                  static_cast<unsigned>(t.seconds().count()), static_cast<unsigned>(t.subseconds().count()));
    return text;
}

// The real time, or a scripted clock that ticks one second per event so
// that recordings made at different times compare equal.
std::optional<std::int64_t> g_clock_ms;

std::string now_utc() {
    using namespace std::chrono;
    if (g_clock_ms) {
        const auto at = sys_time<milliseconds>(milliseconds(*g_clock_ms));
        *g_clock_ms += 1000;
        return format_utc(at);
    }
    return format_utc(floor<milliseconds>(system_clock::now()));
}

bool write_file(const fs::path& path, const std::string& bytes, bool append) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << bytes;
    return static_cast<bool>(out);
}

// The transcript of one session, appended line by line as events happen.
class Transcript {
public:
    explicit Transcript(fs::path path) : path_(std::move(path)) {}

    void add(JsonValue event) {
        if (!event.contains("timestamp")) event.set("timestamp") = now_utc();
        const std::string stamp = event.get("timestamp").as_string();
        if (first_.empty()) first_ = stamp;
        last_ = stamp;
        write_file(path_, dump(event) + "\n", true);
    }
    void raw(const std::string& bytes) { write_file(path_, bytes, true); }
    const std::string& first() const { return first_; }
    const std::string& last() const { return last_; }

private:
    fs::path path_;
    std::string first_, last_;
};

JsonValue event(const char* type, const std::string& content, const JsonValue& command) {
    JsonValue e = JsonValue::object();
    e.set("type") = type;
    if (!content.empty()) e.set("content") = content;
    for (const char* key : {"commandId", "cwd", "origin"}) {
        if (command.contains(key)) e.set(key) = command.get(key).as_string();
    }
    return e;
}

// Output lines of one stream become one event each, as they arrive.
void record_lines(const std::string& bytes, const char* type, const JsonValue& command, Transcript& t) {
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        t.add(event(type, line, command));
    }
}

std::string read_all(platform::ChildProcess& child, bool error_stream) {
    std::string out;
    char buf[4096];
    for (;;) {
        const auto n = error_stream ? child.read_error(buf, sizeof buf) : child.read_output(buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

void run_command(const JsonValue& command, Transcript& t) {
    platform::SpawnOptions spawn;
    std::string display;
    if (command.contains("print")) {
        spawn.program = platform::own_executable_path();
        spawn.args = {"--print", command.get("print").as_string()};
        if (command.contains("stderr"))
            spawn.args.insert(spawn.args.end(), {"--stderr", command.get("stderr").as_string()});
        if (command.contains("exit")) spawn.args.insert(spawn.args.end(), {"--exit", command.get("exit").as_string()});
        display = "print ";
        display += command.get("print").as_string();
    } else {
        const JsonValue& argv = command.get("argv");
        for (std::size_t i = 0; i < argv.size(); ++i) {
            if (i == 0) continue;
            spawn.args.push_back(argv.at(i).as_string());
        }
        const std::string program = argv.at(0).as_string();
        const WideString found = platform::find_executable(utf8_to_wide(program));
        spawn.program = found.empty() ? to_path(program) : fs::path(found);
        for (std::size_t i = 0; i < argv.size(); ++i) {
            if (i > 0) display += ' ';
            display += argv.at(i).as_string();
        }
    }
    display = command.get("display").as_string(display);
    const bool merge = command.get("merge").as_bool(false);
    spawn.in = platform::ChildStream::Null;
    spawn.err = merge ? platform::ChildStream::Output : platform::ChildStream::Pipe;
    if (command.contains("cwd")) spawn.working_directory = to_path(command.get("cwd").as_string());

    t.add(event("command", display, command));
    platform::ChildProcess child;
    if (!child.start(spawn)) {
        JsonValue failed = event("system_message", "The command could not be started.", command);
        failed.set("exitCode") = -1;
        t.add(std::move(failed));
        return;
    }
    std::string err;
    std::thread err_reader([&] {
        if (!merge) err = read_all(child, true);
    });
    const std::string out = read_all(child, false);
    err_reader.join();
    const int code = child.wait(60000).value_or(-1);
    record_lines(out, merge ? "output" : "stdout", command, t);
    record_lines(err, "stderr", command, t);
    JsonValue done = event("system_message", command.get("exit_message").as_string(), command);
    done.set("exitCode") = static_cast<std::int64_t>(code);
    t.add(std::move(done));
}

void record_session(const fs::path& store, const JsonValue& spec) {
    const JsonValue& meta = spec.get("session");
    const std::string id = meta.get("terminalSessionId").as_string();
    const fs::path folder = store / to_path(spec.get("folder").as_string(id.empty() ? "session" : id));
    fs::create_directories(folder);
    Transcript t(folder / "transcript.jsonl");
    for (const auto& command : spec.get("commands").elements())
        run_command(command, t);
    for (const auto& e : spec.get("events").elements())
        t.add(e);
    if (spec.contains("raw")) t.raw(spec.get("raw").as_string());
    if (meta.is_bool() && !meta.as_bool(true)) return;
    JsonValue session = meta.is_object() ? meta : JsonValue::object();
    const std::string first = t.first().empty() ? now_utc() : t.first();
    if (!session.contains("created")) session.set("created") = first;
    if (!session.contains("lastActivity")) session.set("lastActivity") = t.last().empty() ? first : t.last();
    write_file(folder / "session.json", dump(session), false);
}

int print_mode(const std::vector<std::string>& args) {
    int code = 0;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string text = args[i + 1] + "\n";
        if (args[i] == "--print") platform::write_stdout(text.data(), text.size());
        if (args[i] == "--stderr") std::fputs(text.c_str(), stderr);
        if (args[i] == "--exit") code = std::atoi(args[i + 1].c_str());
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    platform::init_process();
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    if (!args.empty() && args[0] == "--print") return print_mode(args);
    std::string text = args.empty() ? "{}" : args[0];
    if (text.starts_with("@")) {
        std::ifstream in(to_path(text.substr(1)), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string error;
    const JsonValue script = parse_json(text, &error);
    if (!error.empty()) {
        std::fprintf(stderr, "terminal_recorder: bad script: %s\n", error.c_str());
        return 2;
    }
    std::string app = script.get("app_folder").as_string();
    fs::path app_folder = app.empty() ? to_path(platform::env_fixed("LOCALAPPDATA", 260)) / "TarvikApp" : to_path(app);
    if (script.get("clock").is_number()) g_clock_ms = script.get("clock").as_int64(0);
    const fs::path store = app_folder / "terminal-sessions";
    fs::create_directories(store);
    for (const auto& spec : script.get("sessions").elements())
        record_session(store, spec);
    if (script.contains("retention"))
        write_file(app_folder / "terminal-retention.json", dump(script.get("retention")), false);
    if (script.contains("context")) {
        JsonValue context = script.get("context");
        if (!context.contains("processId"))
            context.set("processId") = static_cast<std::int64_t>(platform::current_process_id());
        if (!context.contains("updated")) context.set("updated") = now_utc();
        write_file(app_folder / "terminal-context.json", dump(context), false);
    }
    JsonValue ready = JsonValue::object();
    ready.set("processId") = static_cast<std::int64_t>(platform::current_process_id());
    ready.set("ready") = true;
    const std::string line = dump(ready) + "\n";
    platform::write_stdout(line.data(), line.size());
    if (script.get("hold").as_bool(false)) {
        char buf[256];
        while (platform::read_stdin(buf, sizeof buf) > 0) {
        }
    }
    return 0;
}
