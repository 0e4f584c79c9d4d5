// The argument check shared by tarvik_query and tarvik_ssh.
#pragma once

#include <cstddef>
#include <string>

#include "broker/bridge/broker_call.h"
#include "core/json_value.h"

namespace tarvikapp {

inline constexpr std::size_t kMaxJobIdBytes = 128;
inline constexpr std::size_t kMaxSqlBytes = 65536;

// Fills `request` from `arguments` (the command already moved to sql for
// tarvik_ssh); "" on success, else the error text. A non-empty job_id makes
// the call a job poll and nothing else is read.
std::string check_query_arguments(const JsonValue& arguments, bool ssh, BrokerRequest& request);

}  // namespace tarvikapp
