// Overwrites every string of a parsed JSON document (keys, texts, number
// texts) with zeros, for documents that held secret values.
#pragma once

#include "core/json_value.h"
#include "core/secure_wipe.h"

namespace tarvikapp::sidecar {

inline void scrubJson(const JsonValue& value) {
    // The document is ours: its strings are not const objects, only handed
    // out through const accessors.
    secure_wipe(const_cast<std::string&>(value.text()));
    for (const auto& element : value.elements())
        scrubJson(element);
    for (const auto& member : value.members()) {
        secure_wipe(const_cast<std::string&>(member.key));
        scrubJson(member.value);
    }
}

}  // namespace tarvikapp::sidecar
