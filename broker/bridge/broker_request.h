// The Broker's request vocabulary: the one request object each kind of
// forwarded call becomes.
#pragma once

#include <string>

#include "broker/bridge/broker_call.h"
#include "core/json_value.h"

namespace tarvikapp {

// The request object for `request`, carrying `token`. Written with dump(),
// it is one compact line: string members are escaped, so no line feed.
JsonValue build_broker_request(const std::string& token, const BrokerRequest& request);

}  // namespace tarvikapp
