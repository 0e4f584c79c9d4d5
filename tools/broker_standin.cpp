// A stand-in for the desktop application's Broker: a real pipe server
// (named pipe on Windows, Unix-domain socket elsewhere) on the endpoint for
// TARVIK_BROKER_TOKEN, answering each connection from a small script and
// reporting what it received.
//
//   broker_standin SCRIPT        SCRIPT is JSON text, or @FILE holding it
//
// Script members (all optional):
//   "sequence":    steps used one per connection, in order
//   "by_op":       {"<op>": step} for connections after the sequence
//   "busy_ms":     keep the endpoint busy this long first (-1: for ever)
//   "connections": exit after this many connections
//   "record":      false to report nothing per connection (benchmarks)
//   "builtin":     true to answer every connection that no step covers
//                  with the built-in act for its op (see below)
// A step:
//   "reply": any JSON, written compactly with a line feed
//   "raw": text written exactly as given (no line feed added)
//   "fill": that many 'x' bytes, written before reply/raw
//   "delay_ms": wait before answering
//   "silent": true    read the request, never answer; the report says
//                     after how many ms the client went ("gone_ms")
//   "hangup": true    close at once, reading nothing (sequence only)
//   "stall_ms": N     read nothing, close after N ms (sequence only)
//   "act": "<name>"   answer from the request and the remembered state:
//     "browser"         browser requests: "list" gives one shared tab,
//                       "snapshot" a page with a real PNG screenshot
//                       (64x40, generated here), others a plain ok
//     "approval"        approval_required with a fresh "op-N" id; the
//                       operation is remembered with the step's "result"
//                       (optional), and "pending_polls" (default 0) status
//                       polls answer "waiting_for_approval" before it
//                       reports completed
//     "operation_status" the remembered state of operationId, or not_found
//     "job"             job_submit / job_status / job_resume / job_cancel:
//                       a job goes submitted -> (first poll) paused for
//                       approval -> resumed with allow_once (deny cancels)
//                       -> (next poll) done; unknown ids give not_found
//     "capabilities"    a list of core, operational and plugin capabilities
//     "mcp_result"      ok true with a tool result (an upload for the tool
//                       "__file_upload__" gets a sanitized prepare_result)
//     "mcp_refused"     ok false, policy_blocked
//     "mcp_malformed"   ok true, but a result that is not an object
// A connection with no step gets an "invalid_request" reply.
//
// Standard output: {"ready":true} once clients can connect, then one
// {"received":"<bytes>"} per connection with every byte the client sent,
// with "client_gone":true when the client had gone before its answer
// could be written (a delayed answer to a client that gave up).
// The stand-in ends when its standard input closes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/broker_pipe.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/stdio.h"

using namespace tarvikapp;

namespace {

void say(const JsonValue& event) {
    std::string line = dump(event) + "\n";
    platform::write_stdout(line.data(), line.size());
}

void sleep_for(std::int64_t ms) {
    while (ms > 0) {
        const std::int64_t part = ms > 60000 ? 60000 : ms;
        platform::sleep_ms(static_cast<std::uint32_t>(part));
        ms -= part;
    }
}

JsonValue load_script(const char* arg) {
    std::string text = arg == nullptr ? "{}" : arg;
    if (!text.empty() && text[0] == '@') {
        std::ifstream in(text.substr(1), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    std::string error;
    JsonValue script = parse_json(text, &error);
    return error.empty() ? script : JsonValue();
}

// Reads until the client's first line feed or until it has gone.
void read_request(platform::BrokerPipeServer& server, std::string& received) {
    char buf[4096];
    while (received.find('\n') == std::string::npos) {
        const std::int64_t n = server.read(buf, sizeof buf);
        if (n <= 0) return;
        received.append(buf, static_cast<std::size_t>(n));
    }
}

// Reads until the client has gone.
void drain(platform::BrokerPipeServer& server, std::string& received) {
    char buf[4096];
    for (;;) {
        const std::int64_t n = server.read(buf, sizeof buf);
        if (n <= 0) return;
        received.append(buf, static_cast<std::size_t>(n));
    }
}

JsonValue no_step_reply() {
    JsonValue r = JsonValue::object();
    r.set("ok") = false;
    r.set("status") = "invalid_request";
    r.set("message") = "The stand-in Broker has no reply for this request.";
    return r;
}

// ---- A real PNG screenshot, made here: stored (uncompressed) deflate
// blocks need no compressor, and every checksum is computed.

std::uint32_t crc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void png_chunk(std::string& png, const char* type, const std::string& data) {
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put_be32(png, crc32(body));
}

std::string zlib_stored(const std::string& raw) {
    std::string out = "\x78\x01";
    std::size_t at = 0;
    do {
        const std::size_t n = raw.size() - at > 65535 ? 65535 : raw.size() - at;
        const bool last = at + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (const unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(out, (b << 16) | a);
    return out;
}

// A 64x40 RGB picture of a page: a dark title bar over a light body with
// a colour band.
std::string screenshot_png() {
    const std::uint32_t width = 64, height = 40;
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned char r = 240, g = 240, b = 236;
            if (y < 8) {
                r = 40, g = 48, b = 64;
            } else if (y >= 16 && y < 24) {
                r = static_cast<unsigned char>(x * 4), g = 120, b = static_cast<unsigned char>(255 - x * 4);
            }
            raw.push_back(static_cast<char>(r));
            raw.push_back(static_cast<char>(g));
            raw.push_back(static_cast<char>(b));
        }
    }
    std::string header;
    put_be32(header, width);
    put_be32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    png_chunk(png, "IHDR", header);
    png_chunk(png, "IDAT", zlib_stored(raw));
    png_chunk(png, "IEND", "");
    return png;
}

std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    if (i < bytes.size()) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// ---- Built-in acts: replies made from the request and what earlier
// connections left behind.

struct Operation {
    JsonValue result;
    std::int64_t pending_polls = 0;
};

struct Job {
    std::string state;  // submitted, paused, resumed, done, cancelled
};

struct Memory {
    std::map<std::string, Operation> operations;
    std::map<std::string, Job> jobs;
    int next_operation = 1;
    int next_job = 1;
};

JsonValue failure(const std::string& status, const std::string& code, const std::string& message) {
    JsonValue r = JsonValue::object();
    r.set("ok") = false;
    r.set("status") = status;
    r.set("error_code") = code;
    r.set("message") = message;
    return r;
}

JsonValue browser_act(const JsonValue& request) {
    const JsonValue& args = request.get("arguments");
    const std::string op = args.get("op").as_string();
    JsonValue r = JsonValue::object();
    r.set("ok") = true;
    r.set("op") = op;
    r.set("requestId") = request.get("requestId");
    if (op == "list") {
        JsonValue tab = JsonValue::object();
        tab.set("session") = "tab-1";
        tab.set("title") = "Demo shop";
        tab.set("url") = "https://shop.example/";
        r.set("tabs").push(std::move(tab));
    } else if (op == "snapshot") {
        r.set("session") = args.get("session").as_string("tab-1");
        r.set("title") = "Demo shop";
        r.set("url") = "https://shop.example/";
        r.set("generation") = 3;
        JsonValue button = JsonValue::object();
        button.set("element") = "e1";
        button.set("role") = "button";
        button.set("name") = "Add to cart";
        r.set("elements").push(std::move(button));
        JsonValue& image = r.set("image");
        image.set("data") = base64(screenshot_png());
        image.set("mimeType") = "image/png";
    }
    return r;
}

JsonValue approval_act(const JsonValue& request, const JsonValue& step, Memory& memory) {
    const std::string id = "op-" + std::to_string(memory.next_operation++);
    Operation& op = memory.operations[id];
    op.pending_polls = step.get("pending_polls").as_int64(0);
    if (step.contains("result")) {
        op.result = step.get("result");
    } else {
        op.result = JsonValue::object();
        op.result.set("op") = request.get("op");
        op.result.set("completed") = true;
    }
    JsonValue r = failure("approval_required", "APPROVAL_PENDING",
                          "Waiting for the user's Allow or Block choice. Check later with operation_id " + id + ".");
    r.set("operation_id") = id;
    r.set("operation") = request.get("op");
    return r;
}

JsonValue operation_status_act(const JsonValue& request, Memory& memory) {
    const std::string id = request.get("operationId").as_string();
    const auto found = memory.operations.find(id);
    if (found == memory.operations.end()) {
        JsonValue r = failure("not_found", "OPERATION_NOT_FOUND", "No retained operation has this id.");
        r.set("operation_id") = id;
        return r;
    }
    JsonValue r = JsonValue::object();
    r.set("operation_id") = id;
    if (found->second.pending_polls > 0) {
        --found->second.pending_polls;
        r.set("ok") = true;
        r.set("state") = "waiting_for_approval";
        r.set("status") = "in_progress";
        return r;
    }
    r.set("ok") = true;
    r.set("state") = "completed";
    r.set("status") = "ok";
    r.set("result") = found->second.result;
    return r;
}

JsonValue job_reply(const std::string& id, const std::string& state, const std::string& status) {
    JsonValue r = JsonValue::object();
    r.set("ok") = true;
    r.set("jobId") = id;
    r.set("jobState") = state;
    r.set("status") = status;
    return r;
}

JsonValue job_act(const JsonValue& request, Memory& memory) {
    const std::string op = request.get("op").as_string();
    if (op == "job_submit") {
        const std::string id = "job-" + std::to_string(memory.next_job++);
        memory.jobs[id].state = "submitted";
        JsonValue r = job_reply(id, "submitted", "in_progress");
        r.set("steps") = static_cast<std::int64_t>(request.get("spec").get("steps").size());
        return r;
    }
    const std::string id = request.get(op == "job_status" ? "jobId" : "job_id").as_string();
    const auto found = memory.jobs.find(id);
    if (found == memory.jobs.end()) {
        JsonValue r = failure("not_found", "JOB_NOT_FOUND", "No Broker job has this id.");
        r.set("jobId") = id;
        return r;
    }
    std::string& state = found->second.state;
    if (op == "job_cancel") {
        state = "cancelled";
        return job_reply(id, state, "cancelled");
    }
    if (op == "job_resume") {
        if (state != "paused") {
            JsonValue r = failure("invalid_state", "JOB_NOT_PAUSED", "Only a paused job can be resumed.");
            r.set("jobId") = id;
            r.set("jobState") = state;
            return r;
        }
        if (request.get("approval").as_string() == "deny") {
            state = "cancelled";
            return job_reply(id, state, "cancelled");
        }
        state = "resumed";
        return job_reply(id, "running", "in_progress");
    }
    // job_status: each poll moves the job on by one stage.
    if (state == "submitted") state = "paused";
    if (state == "resumed") state = "done";
    if (state == "paused") {
        JsonValue r = job_reply(id, "paused", "paused");
        JsonValue& pause = r.set("pause");
        pause.set("reason") = "approval_required";
        pause.set("step") = 2;
        pause.set("message") = "Step 2 changes data; resume with approval allow_once or deny.";
        return r;
    }
    if (state == "done") {
        JsonValue r = job_reply(id, "done", "ok");
        JsonValue step = JsonValue::object();
        step.set("step") = 1;
        step.set("status") = "ok";
        r.set("results").push(step);
        step.set("step") = 2;
        r.set("results").push(step);
        return r;
    }
    return job_reply(id, state, state);
}

JsonValue capabilities_act() {
    JsonValue r = JsonValue::object();
    r.set("ok") = true;
    for (const auto& [name, kind] : {std::pair<const char*, const char*>{"query", "core"},
                                     {"ssh", "core"},
                                     {"aws", "operational"},
                                     {"browser", "operational"},
                                     {"mcp", "operational"},
                                     {"secrets.resolve", "plugin"}}) {
        JsonValue c = JsonValue::object();
        c.set("name") = name;
        c.set("kind") = kind;
        r.set("capabilities").push(std::move(c));
    }
    return r;
}

JsonValue mcp_result_act(const JsonValue& request) {
    const std::string tool = request.get("tool").as_string();
    JsonValue result = JsonValue::object();
    JsonValue text = JsonValue::object();
    text.set("type") = "text";
    if (tool == "__file_upload__") {
        const JsonValue& args = request.get("arguments");
        text.set("text") = "Uploaded " + args.get("file_path").as_string() + " for finalize.";
        JsonValue& prepared = result.set("structuredContent").set("prepare_result");
        prepared.set("upload_id") = "up-1";
        prepared.set("content_type") = args.get("content_type");
    } else {
        text.set("text") = tool + " on " + request.get("alias").as_string() + " answered for arguments " +
                           dump(request.get("arguments"));
    }
    result.set("content").push(std::move(text));
    JsonValue r = JsonValue::object();
    r.set("ok") = true;
    r.set("result") = std::move(result);
    return r;
}

// The reply of a built-in act, or null for a name that is none.
JsonValue act_reply(const std::string& act, const JsonValue& request, const JsonValue& step, Memory& memory) {
    if (act == "browser") return browser_act(request);
    if (act == "approval") return approval_act(request, step, memory);
    if (act == "operation_status") return operation_status_act(request, memory);
    if (act == "job") return job_act(request, memory);
    if (act == "capabilities") return capabilities_act();
    if (act == "mcp_result") return mcp_result_act(request);
    if (act == "mcp_refused")
        return failure("policy_blocked", "MCP_TOOL_BLOCKED", "This connector tool is not enabled for agents.");
    if (act == "mcp_malformed") {
        JsonValue r = JsonValue::object();
        r.set("ok") = true;
        r.set("result") = "done";
        return r;
    }
    return JsonValue();
}

// The act that answers an op when the script asks for built-in answers.
std::string builtin_act(const std::string& op) {
    if (op == "browser" || op == "operation_status" || op == "capabilities_list") {
        return op == "capabilities_list" ? "capabilities" : op;
    }
    if (op == "job_submit" || op == "job_status" || op == "job_resume" || op == "job_cancel") return "job";
    if (op == "mcp") return "mcp_result";
    return {};
}

void serve(platform::BrokerPipeServer& server, const JsonValue& script, std::size_t index, Memory& memory) {
    const JsonValue& sequence = script.get("sequence");
    const JsonValue* step = sequence.is_array() && index < sequence.size() ? &sequence.at(index) : nullptr;
    std::string received;
    JsonValue event = JsonValue::object();
    if (step != nullptr && step->get("hangup").as_bool(false)) {
        // Nothing to read or answer.
    } else if (step != nullptr && step->contains("stall_ms")) {
        sleep_for(step->get("stall_ms").as_int64(0));
    } else {
        read_request(server, received);
        const JsonValue request = parse_json(received.substr(0, received.find('\n')));
        const std::string op = request.get("op").as_string();
        if (step == nullptr) {
            const JsonValue& by_op = script.get("by_op").get(op);
            if (by_op.is_object()) step = &by_op;
        }
        JsonValue fallback = JsonValue::object();
        if (step == nullptr && script.get("builtin").as_bool(false) && !builtin_act(op).empty()) {
            fallback.set("act") = builtin_act(op);
        } else {
            fallback.set("reply") = no_step_reply();
        }
        if (step == nullptr) step = &fallback;

        sleep_for(step->get("delay_ms").as_int64(0));
        if (step->get("silent").as_bool(false)) {
            const std::uint64_t since = platform::monotonic_ms();
            drain(server, received);
            event.set("gone_ms") = static_cast<std::int64_t>(platform::monotonic_ms() - since);
        } else {
            std::string out(static_cast<std::size_t>(step->get("fill").as_int64(0)), 'x');
            if (step->contains("act")) {
                JsonValue reply = act_reply(step->get("act").as_string(), request, *step, memory);
                out += dump(reply.is_null() ? no_step_reply() : reply) + "\n";
            } else if (step->contains("reply")) {
                out += dump(step->get("reply")) + "\n";
            }
            out += step->get("raw").as_string();
            // A client stops reading at its line feed and then closes:
            // wait for that, so every byte it sent is reported.
            if (!server.write(out.data(), out.size())) {
                event.set("client_gone") = true;
            } else if (out.find('\n') != std::string::npos) {
                drain(server, received);
            }
        }
    }
    server.disconnect();
    if (!script.get("record").as_bool(true)) return;
    event.set("received") = received;
    say(event);
}

}  // namespace

int main(int argc, char** argv) {
    platform::init_process();
    const JsonValue script = load_script(argc > 1 ? argv[1] : nullptr);
    const std::string token = platform::env_fixed("TARVIK_BROKER_TOKEN", 256);
    if (!script.is_object() || token.empty()) return 2;

    platform::BrokerPipeServer server;
    if (!server.listen(utf8_to_wide("\\\\.\\pipe\\TarvikQueryBroker." + token))) return 3;

    // Whoever started us ends us by closing our input.
    std::thread([&server] {
        char c;
        while (platform::read_stdin(&c, 1) > 0) {
        }
        server.remove_name();
        std::_Exit(0);
    }).detach();

    const std::int64_t busy_ms = script.get("busy_ms").as_int64(0);
    if (busy_ms != 0 && !server.occupy()) return 4;
    JsonValue ready = JsonValue::object();
    ready.set("ready") = true;
    say(ready);
    if (busy_ms < 0) {
        for (;;)
            platform::sleep_ms(60000);
    }
    if (busy_ms > 0) {
        sleep_for(busy_ms);
        server.release();
    }

    Memory memory;
    const std::int64_t limit = script.get("connections").as_int64(-1);
    for (std::size_t served = 0; limit < 0 || served < static_cast<std::uint64_t>(limit); ++served) {
        if (!server.accept()) return 5;
        serve(server, script, served, memory);
    }
    return 0;
}
