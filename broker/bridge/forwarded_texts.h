// Texts shared by the Broker-forwarded tools. A text that the agent reads
// as a failure begins with "Tarvik ", and says that nothing ran, so an agent
// does not invent a result.
#pragma once

#include <string>

namespace tarvikapp {

inline constexpr const char* kBrokerUnreachableText =
    "Tarvik could not be reached, so the query did not run. Do not infer or fabricate results.";

// The answer to arguments that failed their check; nothing was sent.
inline std::string rejected_call_text(const std::string& error) {
    return "Tarvik rejected the call: " + error + ". No query ran and no rows were retrieved.";
}

inline bool is_failure_text(const std::string& text) {
    return text.rfind("Tarvik ", 0) == 0;
}

}  // namespace tarvikapp
