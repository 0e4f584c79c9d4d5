// Stand-in for the 1Password command-line program in tests and the demo.
// Tests copy it as `op` (`op.exe`) beside a copy of the sidecar; it is never
// named so that it could be found by accident.
//
// It answers like the real program on the wire: pretty-printed JSON with a
// trailing line feed ('<', '>' and '&' as \u escapes), or
// "[ERROR] YYYY/MM/DD HH:MM:SS message" on standard error and exit code 1.
//
// Commands: `vault list`, `item list --vault V`, `item get ITEM --vault V`,
// `read [--no-newline] REFERENCE`; options as `--name value` or
// `--name=value`; `--` ends the options.
//
// TARVIK_OP_STANDIN_DATA names a JSON file read on every run:
//   {"accounts": [names signed in for the desktop application],
//    "service_account_tokens": [tokens that are accepted],
//    "vaults": [vault objects as `vault list` prints them],
//    "items": [item objects as `item get` prints them, `vault.id` naming
//              their vault, `fields` with `id`, `label`, `type`, `value`],
//    "misbehave": {"vault list" | "item list" | "item get" | "read":
//                  "hang" | "garbage" | "error-exit-0" | "exit-2" |
//                  "stderr-flood" | "big-value" | "flood" | "helper" |
//                  "duplicates" | "truncated"}}
// "flood" writes output without end; "helper" leaves a helper process
// behind that holds standard output and error open (it appends a byte to
// the run log's name + ".helper" every 100 ms for 170 s) and then answers;
// "duplicates" writes every `value` member twice; "truncated" stops the
// answer half-way and exits with 0.
// Sign-in: a token in OP_SERVICE_ACCOUNT_TOKEN must be listed (and then
// `item` commands need --vault); otherwise --account must name a listed
// account.
// TARVIK_OP_STANDIN_LOG names a file that gets one JSON line per run:
// {"args": [...], "token_in_env": bool, "connect_env": bool, "env": [...]}
// (the token itself is never written); `env` names which of kWatched are set.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/command_line.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/process.h"
#include "tarvik/platform/self.h"
#include "tarvik/platform/stdio.h"

using namespace tarvikapp;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int fail(const std::string& message) {
    const std::time_t now = std::time(nullptr);
    char stamp[32] = "1970/01/01 00:00:00";
    if (const std::tm* t = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", t);
    const std::string line = std::string("[ERROR] ") + stamp + " " + message + "\n";
    platform::write_stderr(line.data(), line.size());
    return 1;
}

// The CLI's quoting: JSON escapes plus '<', '>' and '&' as \u escapes.
std::string cli_quoted(const std::string& s) {
    std::string q = quote_json_string(s), out;
    for (const char c : q) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
    return out;
}

void pretty(const JsonValue& v, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent + 2), ' '), end_pad(static_cast<std::size_t>(indent), ' ');
    if (v.is_array() && v.size() > 0) {
        out += "[\n";
        for (std::size_t i = 0; i < v.size(); ++i) {
            out += pad;
            pretty(v.at(i), indent + 2, out);
            out += i + 1 < v.size() ? ",\n" : "\n";
        }
        out += end_pad + "]";
    } else if (v.is_object() && v.size() > 0) {
        out += "{\n";
        for (std::size_t i = 0; i < v.members().size(); ++i) {
            out += pad + cli_quoted(v.members()[i].key) + ": ";
            pretty(v.members()[i].value, indent + 2, out);
            out += i + 1 < v.members().size() ? ",\n" : "\n";
        }
        out += end_pad + "}";
    } else if (v.is_string()) {
        out += cli_quoted(v.text());
    } else {
        out += dump(v);
    }
}

// How print_json bends its text ("duplicates", "truncated"), if at all.
std::string g_bend;

int print_json(const JsonValue& v) {
    std::string out;
    pretty(v, 0, out);
    out += "\n";
    if (g_bend == "duplicates") {
        // `"value": X` becomes `"value": X, "value": X`.
        std::string twice;
        for (std::size_t at = 0;;) {
            const std::size_t hit = out.find("\"value\": ", at);
            if (hit == std::string::npos) {
                twice.append(out, at);
                break;
            }
            std::size_t end = hit + 9;
            if (end < out.size() && out[end] == '"') {
                for (++end; end < out.size() && out[end] != '"'; end += out[end] == '\\' ? 2 : 1) {
                }
                end = std::min(end + 1, out.size());
            } else {
                while (end < out.size() && out[end] != ',' && out[end] != '\n')
                    ++end;
            }
            twice.append(out, at, end - at);
            twice += ", " + out.substr(hit, end - hit);
            at = end;
        }
        out = std::move(twice);
    } else if (g_bend == "truncated") {
        out.resize(out.size() / 2);
    }
    platform::write_stdout(out.data(), out.size());
    return 0;
}

bool listed(const JsonValue& list, const std::string& name) {
    for (const auto& e : list.elements())
        if (e.is_string() && e.text() == name) return true;
    return false;
}

const JsonValue* find_vault(const JsonValue& data, const std::string& key) {
    for (const auto& v : data.get("vaults").elements())
        if (v.get("id").text() == key || v.get("name").text() == key) return &v;
    return nullptr;
}

const JsonValue* find_item(const JsonValue& data, const std::string& vault_id, const std::string& key) {
    for (const auto& i : data.get("items").elements())
        if (i.get("vault").get("id").text() == vault_id && (i.get("id").text() == key || i.get("title").text() == key))
            return &i;
    return nullptr;
}

struct Command {
    std::vector<std::string> words;  // command words and positional arguments
    std::optional<std::string> vault, account, format;
    bool no_newline = false;
    std::string bad_option;
};

Command parse(const std::vector<std::string>& args) {
    Command c;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.size() < 2 || a[0] != '-') {
            c.words.push_back(a);
            continue;
        }
        if (a == "--") {
            options_done = true;
            continue;
        }
        if (a == "--no-newline") {
            c.no_newline = true;
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        std::optional<std::string>* slot = name == "--vault"     ? &c.vault
                                           : name == "--account" ? &c.account
                                           : name == "--format"  ? &c.format
                                                                 : nullptr;
        if (!slot) {
            c.bad_option = a;
            return c;
        }
        if (eq != std::string::npos) {
            *slot = a.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            *slot = args[++i];
        } else {
            c.bad_option = a;
            return c;
        }
    }
    return c;
}

// Variables whose presence the run log reports: what could steer `op`
// and what must never reach it.
const char* const kWatched[] = {
    "OP_SERVICE_ACCOUNT_TOKEN",
    "OP_CONNECT_HOST",
    "OP_CONNECT_TOKEN",
    "OP_CONFIG_DIR",
    "OP_ACCOUNT",
    "OP_SESSION_acme",
    "OP_CACHE",
    "OP_BIOMETRIC_UNLOCK_ENABLED",
    "TARVIK_SECRET_INPUT_HANDLE",
    "TARVIK_SECRET_OUTPUT_HANDLE",
    "TARVIK_SECRET_EXTRA",
    "TARVIK_OP_STANDIN_DATA",
};

void log_run(const std::vector<std::string>& args, bool token_in_env) {
    const std::string path = platform::env_value("TARVIK_OP_STANDIN_LOG").value_or("");
    if (path.empty()) return;
    JsonValue entry = JsonValue::object();
    JsonValue& list = entry.set("args") = JsonValue::array();
    for (const auto& a : args)
        list.push(a);
    entry.set("token_in_env") = token_in_env;
    entry.set("connect_env") =
        platform::env_value("OP_CONNECT_HOST").has_value() || platform::env_value("OP_CONNECT_TOKEN").has_value();
    JsonValue& env = entry.set("env") = JsonValue::array();
    for (const char* name : kWatched)
        if (platform::env_value(name)) env.push(name);
    std::ofstream(path, std::ios::binary | std::ios::app) << dump(entry) << "\n";
}

// The helper "helper" leaves behind: proves it still runs by growing a file.
int heartbeat(const std::string& path) {
    for (int i = 0; i < 1700; ++i) {
        std::ofstream(path, std::ios::binary | std::ios::app) << '.';
        platform::sleep_ms(100);
    }
    return 0;
}

// Starts a copy of this program as a helper that inherits our standard
// output and error and outlives us.
void leave_helper() {
    const std::string log = platform::env_value("TARVIK_OP_STANDIN_LOG").value_or("");
    platform::SpawnOptions spawn;
    spawn.program = platform::own_executable_path();
    spawn.env.emplace_back("TARVIK_OP_STANDIN_HEARTBEAT", log + ".helper");
    spawn.in = platform::ChildStream::Null;
    spawn.out = platform::ChildStream::Inherit;
    spawn.err = platform::ChildStream::Inherit;
    platform::ChildProcess helper;
    if (!helper.start(spawn)) return;
    helper.release();
    // Answer only once it runs, so that ending it is something to see.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (std::filesystem::file_size(log + ".helper", ec) > 0 && !ec) return;
        platform::sleep_ms(10);
    }
}

// Misbehaviour chosen for this command; returns an exit code when it ends the run.
std::optional<int> misbehave(const std::string& how) {
    if (how == "flood") {
        const std::string block(1 << 16, 'f');
        while (platform::write_stdout(block.data(), block.size())) {
        }
        return 0;
    }
    if (how == "helper") leave_helper();
    if (how == "hang") {
        for (;;)
            platform::sleep_ms(1000);
    }
    if (how == "garbage") {
        static const char text[] = "this is not JSON {\n";
        platform::write_stdout(text, sizeof text - 1);
        return 0;
    }
    if (how == "error-exit-0") return fail("something went wrong"), 0;
    if (how == "exit-2") return 2;
    if (how == "stderr-flood") {
        const std::string noise(1 << 20, 'n');
        for (int i = 0; i < 4; ++i)
            platform::write_stderr(noise.data(), noise.size());
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    platform::init_process();
    if (const auto beat = platform::env_value("TARVIK_OP_STANDIN_HEARTBEAT")) return heartbeat(*beat);
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    const std::string token = platform::env_value("OP_SERVICE_ACCOUNT_TOKEN").value_or("");
    log_run(args, !token.empty());

    std::string error;
    const JsonValue data = parse_json(read_file(platform::env_value("TARVIK_OP_STANDIN_DATA").value_or("")), &error);
    if (!error.empty()) return fail("the stand-in's data file cannot be read");

    const Command c = parse(args);
    if (!c.bad_option.empty()) return fail("unknown flag: " + c.bad_option);
    if (c.format && *c.format != "json" && *c.format != "human-readable") return fail("unknown format");
    const bool service_account = !token.empty();
    if (service_account) {
        if (!listed(data.get("service_account_tokens"), token))
            return fail("invalid service account token: authentication failed");
    } else if (!c.account || !listed(data.get("accounts"), *c.account)) {
        return fail("You are not currently signed in. Please run `op signin --help` for instructions");
    }

    const std::vector<std::string>& w = c.words;
    const std::string verb = w.size() >= 2 && w[0] != "read" ? w[0] + " " + w[1] : (w.empty() ? "" : w[0]);
    const std::string how = data.get("misbehave").get(verb).text();
    if (auto code = misbehave(how)) return *code;
    g_bend = how;

    if (verb == "vault list" && w.size() == 2) return print_json(data.get("vaults"));
    if (verb == "item list" || verb == "item get") {
        if (!c.vault)
            return fail(service_account ? "a vault is required when using a service account"
                                        : "a vault is required for this stand-in");
        const JsonValue* vault = find_vault(data, *c.vault);
        if (!vault)
            return fail("\"" + *c.vault + "\" isn't a vault in this account. Specify the vault with its ID or name.");
        const std::string vault_id = vault->get("id").text();
        if (verb == "item list" && w.size() == 2) {
            JsonValue list = JsonValue::array();
            for (const auto& i : data.get("items").elements()) {
                if (i.get("vault").get("id").text() != vault_id) continue;
                JsonValue summary = i;
                summary.erase("fields");
                summary.erase("sections");
                list.push(std::move(summary));
            }
            return print_json(list);
        }
        if (verb == "item get" && w.size() == 3) {
            const JsonValue* item = find_item(data, vault_id, w[2]);
            if (!item)
                return fail("\"" + w[2] + "\" isn't an item in the \"" + vault->get("name").text() + "\" vault.");
            return print_json(*item);
        }
    }
    if (verb == "read" && w.size() == 2) {
        const std::string& ref = w[1];
        std::vector<std::string> parts;
        if (ref.rfind("op://", 0) == 0) {
            std::size_t start = 5;
            for (;;) {
                const std::size_t slash = ref.find('/', start);
                parts.push_back(ref.substr(start, slash - start));
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
        }
        if (parts.size() != 3) return fail("invalid secret reference: expected op://vault/item/field");
        const JsonValue* vault = find_vault(data, parts[0]);
        if (!vault) return fail("could not find vault " + parts[0]);
        const JsonValue* item = find_item(data, vault->get("id").text(), parts[1]);
        if (!item) return fail("could not find item " + parts[1]);
        for (const auto& f : item->get("fields").elements()) {
            if (f.get("id").text() != parts[2] && f.get("label").text() != parts[2]) continue;
            std::string value = how == "big-value" ? std::string(1048577, 'v') : f.get("value").text();
            if (!c.no_newline) value += "\n";
            platform::write_stdout(value.data(), value.size());
            return 0;
        }
        return fail("could not find field " + parts[2]);
    }
    return fail("unknown command \"" + verb + "\" for \"op\"");
}
