// ripgrep's JSON output, as the search collects it, on arbitrary bytes: no
// crash or sanitizer report; the result is a well-formed search result
// ({"count","fileCount","hits","ok","truncated"}, count within the limit,
// each hit {"column","line","path","preview"} with a preview of at most 240
// bytes plus an ellipsis, never in a sensitive file); and the output read
// in pieces, split anywhere as the pipe splits it, gives the same result
// as the output read whole. The first input byte picks the hit limit and
// the piece size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/ripgrep_search.h"
#include "broker/workspace/search_result.h"
#include "core/json_value.h"
#include "core/utf.h"

using namespace tarvikapp;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_result(const JsonValue& r, std::int32_t limit) {
    check(r.is_object() && r.members().size() == 5);
    check(r.get("ok").as_bool(false));
    const JsonValue& hits = r.get("hits");
    check(hits.is_array());
    const std::int64_t count = r.get("count").as_int64(-1);
    check(count == static_cast<std::int64_t>(hits.size()));
    // Every limit of 1 or less allows exactly one hit; reaching the limit
    // counts as truncation.
    const std::int64_t allowed = limit < 1 ? 1 : limit;
    check(count <= allowed);
    check(r.get("truncated").as_bool(false) == (count == allowed));
    check(r.get("fileCount").as_int64(-1) <= count);
    for (const JsonValue& hit : hits.elements()) {
        const auto& m = hit.members();
        check(m.size() == 4 && m[0].key == "column" && m[1].key == "line" && m[2].key == "path" &&
              m[3].key == "preview");
        const std::string path = hit.get("path").as_string();
        check(!is_sensitive_file(utf8_to_wide(path)));
        check(hit.get("preview").as_string().size() <= kSearchPreviewBytes + 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::int32_t limit = static_cast<std::int32_t>(data[0] % 8) - 1;  // -1 .. 6
    const std::size_t piece = 1 + (data[0] >> 3);                           // 1 .. 32
    const std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);

    const JsonValue whole = ripgrep_output_result(output, limit);
    check_result(whole, limit);
    const std::string text = dump(whole);

    check(dump(ripgrep_output_result(output, limit, piece)) == text);
    check(dump(ripgrep_output_result(output, limit, 4096)) == text);
    return 0;
}
