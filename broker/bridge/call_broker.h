// Turns a BrokerRequest into one Broker request line and exchanges it.
#pragma once

#include <cstdint>

#include "broker/bridge/broker_call.h"
#include "core/call_control.h"
#include "core/utf.h"

namespace tarvikapp {

inline constexpr std::uint32_t kBrokerTimeLimitMs = 120000;

// Unreachable at once for an empty pipe name. The exchange runs under the
// asking call's `control` (broker_client.h).
BrokerReply call_broker(const WideString& pipe_name, const std::string& token, const BrokerRequest& request,
                        std::uint32_t io_time_limit_ms, CallControl& control = uncancelled_call());

}  // namespace tarvikapp
