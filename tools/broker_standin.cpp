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
// A step:
//   "reply": any JSON, written compactly with a line feed
//   "raw": text written exactly as given (no line feed added)
//   "fill": that many 'x' bytes, written before reply/raw
//   "delay_ms": wait before answering
//   "silent": true    read the request, never answer
//   "hangup": true    close at once, reading nothing (sequence only)
//   "stall_ms": N     read nothing, close after N ms (sequence only)
// A connection with no step gets an "invalid_request" reply.
//
// Standard output: {"ready":true} once clients can connect, then one
// {"received":"<bytes>"} per connection with every byte the client sent.
// The stand-in ends when its standard input closes.
#include <cstdint>
#include <cstdlib>
#include <fstream>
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

void serve(platform::BrokerPipeServer& server, const JsonValue& script, std::size_t index) {
    const JsonValue& sequence = script.get("sequence");
    const JsonValue* step = sequence.is_array() && index < sequence.size() ? &sequence.at(index) : nullptr;
    std::string received;
    if (step != nullptr && step->get("hangup").as_bool(false)) {
        // Nothing to read or answer.
    } else if (step != nullptr && step->contains("stall_ms")) {
        sleep_for(step->get("stall_ms").as_int64(0));
    } else {
        read_request(server, received);
        const std::string line = received.substr(0, received.find('\n'));
        if (step == nullptr) {
            const JsonValue& by_op = script.get("by_op").get(parse_json(line).get("op").as_string());
            if (by_op.is_object()) step = &by_op;
        }
        JsonValue fallback = JsonValue::object();
        fallback.set("reply") = no_step_reply();
        if (step == nullptr) step = &fallback;

        sleep_for(step->get("delay_ms").as_int64(0));
        if (step->get("silent").as_bool(false)) {
            drain(server, received);
        } else {
            std::string out(static_cast<std::size_t>(step->get("fill").as_int64(0)), 'x');
            if (step->contains("reply")) out += dump(step->get("reply")) + "\n";
            out += step->get("raw").as_string();
            // A client stops reading at its line feed and then closes:
            // wait for that, so every byte it sent is reported.
            if (server.write(out.data(), out.size()) && out.find('\n') != std::string::npos) {
                drain(server, received);
            }
        }
    }
    server.disconnect();
    if (!script.get("record").as_bool(true)) return;
    JsonValue event = JsonValue::object();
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

    const std::int64_t limit = script.get("connections").as_int64(-1);
    for (std::size_t served = 0; limit < 0 || served < static_cast<std::uint64_t>(limit); ++served) {
        if (!server.accept()) return 5;
        serve(server, script, served);
    }
    return 0;
}
