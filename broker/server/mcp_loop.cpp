// One thread: read a chunk, cut lines, answer each line before the next,
// write each reply as one line. While a tool waits, no input is read.
//
// Every line the agent receives is valid UTF-8, enforced here, where all
// of them are written: files, ripgrep output and terminal recordings may
// hold any bytes, and a client that decodes strictly would lose the whole
// line. Each maximal ill-formed subsequence becomes one U+FFFD; replacing
// in the finished line is safe because JSON's own syntax is ASCII, which
// never belongs to an ill-formed subsequence. Valid lines pass untouched.
#include "broker/server/mcp_loop.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "broker/bridge/call_broker.h"
#include "broker/server/dispatcher.h"
#include "broker/server/environment_context.h"
#include "core/jsonl_decoder.h"
#include "core/secure_wipe.h"
#include "core/utf.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/host.h"
#include "tarvik/platform/stdio.h"

namespace tarvikapp {

namespace {

// Needs no memory: for when building any reply failed.
bool write_out_of_memory(const McpStreams& streams) {
    return streams.write(kOutOfMemoryLine.data(), kOutOfMemoryLine.size());
}

}  // namespace

int run_mcp_loop(const McpStreams& streams, const CallContextSource& source) {
    JsonlDecoder decoder;
    std::vector<char> buffer(8192);
    std::vector<std::string> lines;
    for (;;) {
        const std::int64_t n = streams.read(buffer.data(), buffer.size());
        if (n <= 0) return kExitEndOfInput;
        lines.clear();
        try {
            if (!decoder.feed(buffer.data(), static_cast<std::size_t>(n), lines)) return kExitLineOverflow;
        } catch (const std::bad_alloc&) {
            // The line being gathered is lost: answer it and start afresh.
            decoder = JsonlDecoder();
            if (!write_out_of_memory(streams)) return kExitWriteFailed;
            continue;
        }
        for (const std::string& line : lines) {
            std::optional<std::string> reply;
            try {
                reply = handle_mcp_line(line, source);
                if (reply) {
                    make_valid_utf8(*reply);
                    reply->push_back('\n');
                }
            } catch (const std::bad_alloc&) {
                // Not even the error reply fitted: send the fixed one.
                if (!write_out_of_memory(streams)) return kExitWriteFailed;
                continue;
            }
            if (!reply) continue;
            if (!streams.write(reply->data(), reply->size())) return kExitWriteFailed;
        }
    }
}

std::int32_t run_broker_mcp_helper() {
    if (!platform::stdin_present() || !platform::stdout_present()) return kExitMissingHandle;

    std::string token = platform::env_fixed("TARVIK_BROKER_TOKEN", 256);
    if (token.empty()) return kExitNoToken;
    // The endpoint's name carries the token: it and the token are wiped
    // when the loop ends, whichever way it ends.
    const platform::Host& host = platform::system_host();
    WideString pipe_name = host.broker_endpoint(token);
    struct WipeOnExit {
        std::string& token;
        WideString& pipe_name;
        ~WipeOnExit() {
            secure_wipe(token);
            secure_wipe(pipe_name);
        }
    } wipe_on_exit{token, pipe_name};
    const EnvironmentContextSource source(host, [&pipe_name, &token](const BrokerRequest& request, CallControl&) {
        return call_broker(pipe_name, token, request, kBrokerTimeLimitMs);
    });
    const McpStreams streams{platform::read_stdin, platform::write_stdout};
    return run_mcp_loop(streams, source);
}

}  // namespace tarvikapp
