// The Broker's request vocabulary: which kind of request a QueryToolCall
// becomes, and which members each kind carries.
#pragma once

#include <string>

#include "broker/bridge/query_tool_call.h"
#include "core/json_value.h"

namespace tarvikapp {

// The request object for `call`, carrying `token`. Written with dump(), it
// is one compact line: string members are escaped, so no line feed.
JsonValue build_broker_request(const std::string& token, const QueryToolCall& call);

}  // namespace tarvikapp
