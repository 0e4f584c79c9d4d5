// tarvik_aws: one structured AWS operation through a saved AWS connection.
// The Broker fixes the account, profile and region context, classifies the
// risk and asks for approval; the agent never handles a credential.
#pragma once

#include <cstddef>
#include <string>

#include "broker/bridge/broker_call.h"
#include "broker/protocol/tool_result.h"
#include "core/json_value.h"

namespace tarvikapp {

inline constexpr std::size_t kMaxAwsListItems = 256;
inline constexpr std::size_t kMaxAwsItemBytes = 8192;

JsonValue tarvik_aws_entry();

// Fills `request` from `arguments`; "" on success, else the error text.
std::string check_aws_arguments(const JsonValue& arguments, AwsRequest& request);

ToolResult handle_aws_tool(const JsonValue& arguments, const BrokerCallable& broker);

}  // namespace tarvikapp
