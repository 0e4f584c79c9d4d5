// What `op` prints, as the sidecar reads it: the wiping parse accepts and
// refuses exactly what the plain parse does, with the same value, and the
// record mapping never fails and never carries a field's value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "plugins/com.tarvik.1password/official_client.h"

using namespace tarvikapp;
using namespace tarvikapp::sidecar;

namespace {

// A mapped item's fields hold only `id`, `title` and `fieldType`.
void check_item(const JsonValue& record) {
    for (const auto& f : record.get("fields").elements())
        for (const auto& m : f.members())
            if (m.key != "id" && m.key != "title" && m.key != "fieldType") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string plain_error = "not set", wiping_error = "not set";
    const JsonValue plain = parse_json(text, &plain_error);
    JsonValue doc = parse_json_wiping(text, &wiping_error);
    if (plain_error != wiping_error || dump(plain) != dump(doc)) std::abort();

    // A listing (`vault list`, `item list`) or one item (`item get`).
    if (doc.is_array()) {
        JsonValue vaults = JsonValue::array(), items = JsonValue::array();
        for (const auto& v : doc.elements()) {
            if (!v.is_object()) continue;
            vaults.push(vaultRecordFromCli(v));
            items.push(itemRecordFromCli(v));
        }
        convertMetadata(vaults, {"id", "title", "description", "vaultType", "activeItemCount"});
        convertMetadata(items, {"id", "title", "category", "vaultId"});
    } else if (doc.is_object()) {
        check_item(itemRecordFromCli(doc));
    }
    doc.wipe();
    if (!doc.is_null()) std::abort();
    return 0;
}
