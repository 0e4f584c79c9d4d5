// The Memory bridge's output on arbitrary bytes: cut into lines by the
// decoder the bridge reader uses, each line read as a possible reply to a
// request id taken from the input. A line counts as the reply only when it
// is a JSON object whose id is exactly that integer; a failed reply carries
// no result and an error text (empty only when the bridge sent an empty
// one, which the reader then names itself), and a decoder never gives up
// on output that fits its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "broker/memory/library_bridge.h"
#include "core/jsonl_decoder.h"

using namespace tarvikapp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte chooses the request id (0 to 255), the second the chunk
    // size; the rest is what the bridge wrote.
    const std::int64_t id = data[0];
    const std::size_t chunk = static_cast<std::size_t>(data[1] % 64) + 1;
    const char* stream = reinterpret_cast<const char*>(data + 2);
    const std::size_t n = size - 2;

    JsonlDecoder decoder;
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < n; pos += chunk) {
        const std::size_t take = chunk < n - pos ? chunk : n - pos;
        std::string error;
        if (!decoder.feed(stream + pos, take, lines, &error)) std::abort();
    }
    for (const std::string& line : lines) {
        bool ok = false;
        JsonValue result;
        std::string error;
        if (!read_bridge_reply(line, id, ok, result, error)) continue;
        std::string parse_error;
        const JsonValue reply = parse_json(line, &parse_error);
        if (!parse_error.empty() || !reply.is_object() || !reply.get("id").is_number() ||
            reply.get("id").text() != std::to_string(id))
            std::abort();
        if (ok != (reply.get("ok").is_bool() && reply.get("ok").as_bool(false))) std::abort();
        const JsonValue& sent = reply.get("error");
        if (!ok && (!result.is_null() || (error.empty() && !(sent.is_string() && sent.text().empty()))))
            std::abort();
    }
    return 0;
}
