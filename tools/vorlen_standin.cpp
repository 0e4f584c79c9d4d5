// Stand-in for the VORLEN executable (and, copied as python, for an
// interpreter), for tests where Python is not available (Windows under
// Wine). Named so that it is never found as `vorlen` by accident: tests
// copy it to vorlen/vorlen(.exe) or python(.exe) in folders of their own.
//
// Invoked with `bridge`, `-m kmq_vorlen.bridge` or `-u <adapter>` it is the
// bridge: a banner line, then one JSON reply line per request line, answered
// from <workspace_root>/.md/workspace_index.json:
//   {"documents": [{"path", "title", "kind", "updated_epoch", "body",
//                   "links": [{"target", "kind"}]}],
//    "results": {"<operation>": <any JSON value, answered as it is>}}
//
// VORLEN_STANDIN_MODE (comma-separated) scripts misbehaviour, as for the
// Python stand-in: fail_import (run as an interpreter, with -m or -u, it
// cannot import the library: Python's import failure, exit 1), stale, no_library, exit_after_one, slow=MS, silent, die
// (exit at the first request without a reply), no_read (never reads its input), flood (writes 512 KiB of other lines
// before it reads), spawn (starts the program named by VORLEN_STANDIN_SPAWN, a JSON array of the program and its
// arguments, and leaves it running). Invoked with `sleep` it writes its process id as a line to the file named by
// VORLEN_STANDIN_PID_FILE and sleeps for good. VORLEN_STANDIN_LOG names a file that gets a JSON line at start (argv,
// working directory, and which of the caller's secret variables it sees)
// and one per request line.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/jsonl_decoder.h"
#include "core/utf.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/command_line.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/fs.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/process_liveness.h"
#include "tarvik/platform/stdio.h"

using namespace tarvikapp;

namespace {

std::vector<std::string> g_modes;

bool mode(const std::string& name) {
    for (const auto& m : g_modes)
        if (m == name) return true;
    return false;
}

std::uint32_t slow_ms() {
    for (const auto& m : g_modes)
        if (m.rfind("slow=", 0) == 0) return static_cast<std::uint32_t>(std::stoul(m.substr(5)));
    return 0;
}

void log(const JsonValue& entry) {
    const auto path = platform::env_value("VORLEN_STANDIN_LOG");
    if (!path || path->empty()) return;
    std::ofstream(std::filesystem::path(utf8_to_wide(*path)), std::ios::binary | std::ios::app) << dump(entry) << "\n";
}

bool write(const std::string& s) {
    return platform::write_stdout(s.data(), s.size());
}

JsonValue load_dataset(const JsonValue& params, std::string& error) {
    const std::string root = params.get("workspace_root").as_string();
    WideString path = platform::append_path(utf8_to_wide(root), u".md");
    path = platform::append_path(path, u"workspace_index.json");
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (root.empty() || !in) {
        error = "no Memory index at " + wide_to_utf8(path);
        return JsonValue();
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JsonValue data = parse_json(text, &error);
    if (!error.empty()) error = "bad dataset: " + error;
    return data;
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

std::int64_t limit_of(const JsonValue& params, std::int64_t def) {
    const std::int64_t v = params.get("limit").as_int64(def);
    return v < 0 ? 0 : (v > 100 ? 100 : v);
}

JsonValue summary(const JsonValue& doc) {
    JsonValue s = JsonValue::object();
    for (const char* key : {"path", "title", "kind", "updated_epoch"})
        s.set(key) = doc.get(key);
    return s;
}

// Every word of the query, case-insensitively, in the title or body.
bool matches(const JsonValue& doc, const std::string& query) {
    const std::string text = lower(doc.get("title").as_string() + "\n" + doc.get("body").as_string());
    std::size_t start = 0;
    bool any = false;
    while (start < query.size()) {
        std::size_t end = query.find(' ', start);
        if (end == std::string::npos) end = query.size();
        const std::string word = lower(query.substr(start, end - start));
        if (!word.empty()) {
            if (text.find(word) == std::string::npos) return false;
            any = true;
        }
        start = end + 1;
    }
    return any;
}

JsonValue run_operation(const std::string& operation, const JsonValue& params, std::string& error) {
    const JsonValue data = load_dataset(params, error);
    if (!error.empty()) return JsonValue();
    if (data.get("results").contains(operation)) return data.get("results").get(operation);
    const auto& docs = data.get("documents").elements();
    JsonValue result = JsonValue::object();
    if (operation == "search") {
        const std::string query = params.get("query").as_string();
        JsonValue& hits = result.set("hits");
        hits = JsonValue::array();
        for (const auto& d : docs)
            if (matches(d, query) && static_cast<std::int64_t>(hits.size()) < limit_of(params, 50))
                hits.push(summary(d));
    } else if (operation == "recent") {
        const std::int64_t since =
            static_cast<std::int64_t>(std::time(nullptr)) - params.get("hours").as_int64(168) * 3600;
        JsonValue& items = result.set("items");
        items = JsonValue::array();
        for (const auto& d : docs)
            if (d.get("updated_epoch").as_int64(0) >= since &&
                static_cast<std::int64_t>(items.size()) < limit_of(params, 20))
                items.push(summary(d));
    } else if (operation == "get") {
        result.set("document") = JsonValue();
        for (const auto& d : docs)
            if (d.get("path").as_string() == params.get("path").as_string()) result.set("document") = d;
    } else if (operation == "relationships") {
        const std::string key = params.get("path").as_string();
        JsonValue& edges = result.set("relationships");
        edges = JsonValue::array();
        for (const auto& d : docs) {
            for (const auto& link : d.get("links").elements()) {
                const std::string source = d.get("path").as_string();
                const std::string target = link.get("target").as_string();
                if ((source != key && target != key) || static_cast<std::int64_t>(edges.size()) >= limit_of(params, 20))
                    continue;
                JsonValue e = JsonValue::object();
                e.set("kind") = link.get("kind");
                e.set("source") = source;
                e.set("target") = target;
                edges.push(std::move(e));
            }
        }
    } else {
        error = "unknown operation: " + operation;
        return JsonValue();
    }
    return result;
}

JsonValue reply(std::int64_t id, const std::string& method, const JsonValue& params) {
    JsonValue r = JsonValue::object();
    r.set("id") = id;
    std::string error;
    JsonValue result;
    if (method == "library" && !mode("no_library")) {
        result = run_operation(params.get("operation").as_string(), params, error);
    } else if (method == "search" || method == "recent" || method == "get" || method == "relationships") {
        result = run_operation(method, params, error);
    } else {
        error = "unknown method: " + method;
    }
    r.set("ok") = error.empty();
    if (error.empty()) {
        r.set("result") = std::move(result);
    } else {
        r.set("error") = error;
    }
    return r;
}

[[noreturn]] void sleep_for_good() {
    for (;;)
        platform::sleep_ms(1000);
}

// Starts VORLEN_STANDIN_SPAWN's program and forgets it, as a bridge that
// leaves a helper behind would.
void spawn_and_forget() {
    std::string error;
    const JsonValue argv = parse_json(platform::env_value("VORLEN_STANDIN_SPAWN").value_or("[]"), &error);
    if (!argv.is_array() || argv.size() == 0) return;
    platform::SpawnOptions options;
    options.program = std::filesystem::path(utf8_to_wide(argv.at(0).as_string()));
    for (std::size_t i = 1; i < argv.size(); ++i)
        options.args.push_back(argv.at(i).as_string());
    options.in = platform::ChildStream::Null;
    options.out = platform::ChildStream::Null;
    platform::ChildProcess child;
    if (child.start(options)) child.release();
}

int run_bridge() {
    write("vorlen bridge stand-in ready\n");
    if (mode("spawn")) spawn_and_forget();
    if (mode("no_read")) sleep_for_good();
    if (mode("flood")) {
        const std::string noise = "bridge: " + std::string(1016, 'x') + "\n";
        for (int i = 0; i < 512; ++i)
            if (!write(noise)) return 4;
    }
    JsonlDecoder decoder;
    std::vector<std::string> lines;
    char buffer[4096];
    for (;;) {
        const std::int64_t n = platform::read_stdin(buffer, sizeof buffer);
        if (n <= 0) return 0;
        lines.clear();
        if (!decoder.feed(buffer, static_cast<std::size_t>(n), lines)) return 3;
        for (const std::string& line : lines) {
            JsonValue entry = JsonValue::object();
            entry.set("event") = "request";
            entry.set("line") = line;
            log(entry);
            std::string error;
            const JsonValue request = parse_json(line, &error);
            if (!error.empty() || !request.is_object() || mode("silent")) continue;
            if (mode("die")) return 1;
            const std::int64_t id = request.get("id").as_int64(0);
            if (const std::uint32_t ms = slow_ms()) platform::sleep_ms(ms);
            if (mode("stale")) {
                JsonValue old = JsonValue::object();
                old.set("id") = id + 1000;
                old.set("ok") = true;
                old.set("result").set("stale") = true;
                write("bridge: warming up\n" + dump(old) + "\n");
            }
            if (!write(dump(reply(id, request.get("method").as_string(), request.get("params"))) + "\n")) return 4;
            if (mode("exit_after_one")) return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::init_process();
    const std::string modes = platform::env_value("VORLEN_STANDIN_MODE").value_or("");
    std::size_t start = 0;
    while (start <= modes.size()) {
        std::size_t end = modes.find(',', start);
        if (end == std::string::npos) end = modes.size();
        if (end > start) g_modes.push_back(modes.substr(start, end - start));
        start = end + 1;
    }
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    JsonValue entry = JsonValue::object();
    entry.set("event") = "start";
    JsonValue& logged = entry.set("argv");
    logged = JsonValue::array();
    for (const auto& a : args)
        logged.push(a);
    std::error_code ec;
    entry.set("cwd") = wide_to_utf8(std::filesystem::current_path(ec).u16string());
    JsonValue& seen = entry.set("env");
    seen = JsonValue::object();
    for (const char* name :
         {"TARVIK_BROKER_TOKEN", "TARVIK_SSH_PASSPHRASE", "TARVIK_SECRET_INPUT_HANDLE", "VORLEN_STANDIN_MODE"}) {
        const auto value = platform::env_value(name);
        seen.set(name) = value ? JsonValue(*value) : JsonValue();
    }
    log(entry);

    if (args.size() == 1 && args[0] == "sleep") {
        const auto pid_file = platform::env_value("VORLEN_STANDIN_PID_FILE");
        if (pid_file && !pid_file->empty())
            std::ofstream(std::filesystem::path(utf8_to_wide(*pid_file)), std::ios::binary | std::ios::app)
                << platform::current_process_id() << "\n";
        sleep_for_good();
    }

    const bool interpreter = (args.size() == 2 && args[0] == "-m" && args[1] == "kmq_vorlen.bridge") ||
                             (args.size() == 2 && args[0] == "-u");
    if (interpreter && mode("fail_import")) {
        std::fputs("ModuleNotFoundError: No module named 'kmq_vorlen'\n", stderr);
        return 1;
    }
    const bool bridge = interpreter || (args.size() == 1 && args[0] == "bridge");
    return bridge ? run_bridge() : 2;
}
