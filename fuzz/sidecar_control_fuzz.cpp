// The sidecar's control-line decoder and dispatcher on arbitrary bytes:
// never crashes, answers every line with at most one line of valid JSON
// (an object, '<', '>' and '&' only as escapes), and a decoded message
// holds only valid UTF-8. No client can be built, so nothing runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "plugins/com.tarvik.1password/control_messages.h"
#include "plugins/com.tarvik.1password/worker.h"

using namespace tarvikapp;
using namespace tarvikapp::sidecar;

namespace {

void check_utf8(const std::string& s) {
    if (wide_to_utf8(utf8_to_wide(s)) != s) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto r = decodeRequest(line)) {
        for (const std::string* s : {&r->type, &r->request_id, &r->invocation_id, &r->capability, &r->reference,
                                     &r->credential_id, &r->connection.auth_method, &r->connection.account})
            check_utf8(*s);
        // The arguments are one of the line's own members, as parsed.
        bool found = r->arguments.is_null();
        const JsonValue doc = parse_json(line);
        for (const auto& m : doc.members())
            found = found || (ascii_iequal(m.key, "arguments") && dump(m.value) == dump(r->arguments));
        if (!found) std::abort();
    }

    std::string out;
    std::string token = "fuzz-token";
    std::size_t token_pos = 0;
    worker w(
        [&](const char* d, std::size_t n) {
            out.append(d, n);
            return true;
        },
        [&](char* b, std::size_t n) -> std::int64_t {
            const std::size_t k = std::min(n, token.size() - token_pos);
            std::copy_n(token.data() + token_pos, k, b);
            token_pos += k;
            return static_cast<std::int64_t>(k);
        },
        [](const char*, std::size_t) { return true; },
        [](const connectionConfig&, const std::string&) { return std::shared_ptr<sdkClient>(); });
    w.handle(line);
    if (out.empty()) return 0;
    if (out.back() != '\n' || out.find('\n') != out.size() - 1) std::abort();
    if (out.find_first_of("<>&") != std::string::npos) std::abort();
    std::string error;
    const JsonValue reply = parse_json(std::string_view(out).substr(0, out.size() - 1), &error);
    if (!error.empty() || !reply.is_object() || !reply.get("type").is_string()) std::abort();
    check_utf8(out);
    return 0;
}
