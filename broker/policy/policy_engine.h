// The policy decision for capabilities the broker exercises itself. Four
// sources are combined, strictest wins: the organization's managed policy,
// the user's local policy (which falls back to the built-in defaults), and
// hard rules that nothing can relax. Both policy files are re-read on every
// evaluation, so the desktop application's edits apply to the next call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/policy/app_data_paths.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "tarvik/platform/file_system.h"

namespace tarvikapp {

enum class Verdict : std::int32_t { Allow = 0, Ask = 1, Block = 2 };

struct PolicyRule {
    std::string domain;
    std::string action_id;  // normalized
    Verdict decision = Verdict::Ask;
};

struct ManagedPolicy {
    std::string policy_id;  // empty: the policy is invalid
    std::int64_t version = 0;
    std::string organization_id;
    std::string organization_name;
    std::string title;
    std::string received_at;
    std::string effective_at;
    std::vector<PolicyRule> rules;
    bool safeguard_required = false;
    bool safeguard_allow_local_exceptions = true;
    std::vector<std::string> safeguard_protected_patterns;
    std::string envelope_json;
};

struct LocalPolicy {
    std::string organization_id;
    std::vector<PolicyRule> rules;
};

struct PolicyDecision {
    std::string domain;
    std::string action_id;  // normalized
    Verdict effective = Verdict::Allow;
    Verdict managed = Verdict::Allow;
    Verdict local = Verdict::Allow;
    Verdict hard = Verdict::Allow;
    std::string reason;
};

// The built-in tables, in search order.
const std::vector<PolicyRule>& default_rules();  // 32 rules
const std::vector<PolicyRule>& hard_rules();     // 5 rules, all Block

// Reads both policy files of the data layout afresh through `files` and
// decides.
PolicyDecision evaluate_policy(const AppDataPaths& data, const platform::FileSystem& files, std::string_view domain,
                               std::string_view action_id);

// What the managed policy file holds. Absent: missing or empty. Broken:
// it exists but could not be read in full (over the cap, not a regular
// file, held by a writer...) or is not a JSON object; the organization's
// rules are then unknown and every evaluation blocks. NoPolicyId: an
// object without a policy id, which counts as absent.
enum class ManagedPolicyState { Valid, Absent, NoPolicyId, Broken };

ManagedPolicyState read_managed_policy(const platform::FileSystem& files, const WideString& path, ManagedPolicy& policy,
                                       std::string* error = nullptr);

// True when the file was read and holds a valid policy (non-empty
// policy_id). On failure `error` (when given) receives the reason, except
// for a missing, empty or unreadable file, which leaves it untouched.
bool load_managed_policy(const platform::FileSystem& files, const WideString& path, ManagedPolicy& policy,
                         std::string* error = nullptr);

// Resets `policy`; false only when the file holds malformed JSON. Missing,
// empty or non-object files give true with the empty policy. One leading
// byte order mark is skipped, here and in the managed file.
bool load_local_policy(const platform::FileSystem& files, const WideString& path, LocalPolicy& policy);

// Fills `rules` from a JSON array of rule objects; false (list unchanged)
// when `value` is not an array.
bool parse_policy_rules(const JsonValue& value, std::vector<PolicyRule>& rules);

// Maps the retired action ids to their current names.
std::string normalize_action_id(std::string_view id);

// The decision of the first rule for (domain, action_id), else `fallback`.
Verdict lookup_rule(const std::vector<PolicyRule>& rules, std::string_view domain, std::string_view action_id,
                    Verdict fallback);

// `managed_broken`: a managed policy exists but could not be read, so the
// managed verdict is Block whatever `managed` says.
PolicyDecision decide(std::string_view domain, std::string_view action_id, const ManagedPolicy* managed,
                      const LocalPolicy& local, bool managed_broken = false);

}  // namespace tarvikapp
