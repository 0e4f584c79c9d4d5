/*
 * Turns a (domain, action id) pair into one verdict with a reason by ranking independent lookups
 * over small rule tables. Policy text becomes rule lists through a tolerant parser that skips
 * unusable entries, and the managed reader also reports a state, so that an unreadable
 * organization policy is told apart from an absent one. The decision step works only on lists
 * already in memory and touches no file; the evaluation entry point reads both files, then hands
 * the results to it. Nothing is shared between calls except the two constant built-in tables.
 */
#include "broker/policy/policy_engine.h"

#include <algorithm>

#include "broker/policy/safeguard_settings.h"

namespace tarvikapp {

namespace {

// Only the all-upper and all-lower spellings are recognised. Any other text, such as "Allow" or a
// misspelling, becomes Ask, so an unclear rule neither permits nor forbids by itself.
Verdict decision_from_text(const std::string& text) {
    if (text == "ALLOW" || text == "allow") return Verdict::Allow;
    if (text == "BLOCK" || text == "block") return Verdict::Block;
    return Verdict::Ask;
}

std::vector<PolicyRule> table(std::initializer_list<PolicyRule> rows) {
    return std::vector<PolicyRule>(rows);
}

}  // namespace

const std::vector<PolicyRule>& default_rules() {
    using V = Verdict;
    // Built once on first use and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<PolicyRule> rules = table({
        {"git", "git.status", V::Allow},
        {"git", "git.commit", V::Ask},
        {"git", "git.push", V::Ask},
        {"git", "git.force_push", V::Block},
        {"git", "git.delete_remote_branch", V::Block},
        {"filesystem", "filesystem.read_project", V::Allow},
        {"filesystem", "filesystem.write_project", V::Allow},
        {"filesystem", "filesystem.rename", V::Ask},
        {"filesystem", "filesystem.delete", V::Ask},
        {"filesystem", "filesystem.outside_tarvik", V::Block},
        {"database", "database.select", V::Allow},
        {"database", "database.update", V::Ask},
        {"database", "database.procedure", V::Ask},
        {"database", "database.schema", V::Block},
        {"database", "database.admin", V::Block},
        {"shell", "shell.inspect", V::Allow},
        {"shell", "shell.write", V::Ask},
        {"shell", "shell.package", V::Ask},
        {"shell", "shell.sudo", V::Block},
        {"shell", "shell.dangerous", V::Block},
        {"terminal", "terminal.transcript", V::Allow},
        {"browser", "browser.observe", V::Allow},
        {"browser", "browser.navigate", V::Allow},
        {"browser", "browser.interact", V::Ask},
        {"browser", "browser.script", V::Block},
        {"agent", "agent.subagent_spawn", V::Allow},
        {"mcp", "mcp.read", V::Allow},
        {"mcp", "mcp.write", V::Ask},
        {"mcp", "mcp.file_upload", V::Ask},
        {"mcp", "mcp.external", V::Ask},
        {"mcp", "mcp.delete", V::Block},
        {"mcp", "mcp.unknown", V::Block},
    });
    return rules;
}

// These rows are also Block in the default table, but a local rule replaces a default. Repeating
// them here keeps the block: a local ALLOW for shell.sudo gives local Allow, hard Block, effective
// Block.
const std::vector<PolicyRule>& hard_rules() {
    static const std::vector<PolicyRule> rules = table({
        {"git", "git.force_push", Verdict::Block},
        {"filesystem", "filesystem.outside_tarvik", Verdict::Block},
        {"database", "database.admin", Verdict::Block},
        {"shell", "shell.sudo", Verdict::Block},
        {"mcp", "mcp.unknown", Verdict::Block},
    });
    return rules;
}

// Neither result is itself a retired id, so applying this twice changes nothing. Parsing, lookup
// and the decision can therefore each normalize without coordinating.
std::string normalize_action_id(std::string_view id) {
    if (id == "filesystem.outside_project") return "filesystem.outside_tarvik";
    if (id == "mcp.modify") return "mcp.write";
    return std::string(id);
}

bool parse_policy_rules(const JsonValue& value, std::vector<PolicyRule>& rules) {
    if (!value.is_array()) return false;
    rules.clear();
    for (const JsonValue& e : value.elements()) {
        // One bad entry is dropped and the rest of the list still counts; the function reports
        // failure only for a non-array.
        if (!e.is_object()) continue;
        PolicyRule rule;
        rule.domain = e.get("domain").as_string();
        rule.action_id = normalize_action_id(e.get("action_id").as_string());
        // A rule that names no decision is kept and reads as Ask.
        rule.decision = decision_from_text(e.get("decision").as_string("ask"));
        if (rule.domain.empty() || rule.action_id.empty()) continue;
        rules.push_back(std::move(rule));
    }
    return true;
}

ManagedPolicyState read_managed_policy(const platform::FileSystem& files, const WideString& path, ManagedPolicy& policy,
                                       std::string* error) {
    platform::CappedReadStatus status = platform::CappedReadStatus::Missing;
    const std::string text = files.read_capped(path, kPolicyFileCap, &status);
    if (status == platform::CappedReadStatus::Missing || status == platform::CappedReadStatus::Empty)
        return ManagedPolicyState::Absent;
    // The file is there but its content is unknown, so this must not be merged with the absent
    // case above, which imposes no managed restriction.
    if (status != platform::CappedReadStatus::Read) return ManagedPolicyState::Broken;
    std::string parse_error;
    const JsonValue v = parse_json(skip_utf8_bom(text), &parse_error);
    auto fail = [&](std::string message, ManagedPolicyState state) {
        if (error) *error = std::move(message);
        return state;
    };
    if (!parse_error.empty()) return fail(parse_error, ManagedPolicyState::Broken);
    if (!v.is_object()) return fail("invalid policy cache", ManagedPolicyState::Broken);

    // The fields are filled before the id is checked, so a NoPolicyId result leaves `policy`
    // partly filled and its rules unread. Callers must go by the returned state, not by the
    // contents.
    policy.policy_id = v.get("policy_id").as_string();
    policy.version = v.get("version").as_int64(0);
    policy.organization_id = v.get("organization_id").as_string();
    policy.organization_name = v.get("organization_name").as_string();
    policy.title = v.get("title").as_string();
    policy.received_at = v.get("received_at").as_string();
    policy.effective_at = v.get("effective_at").as_string();

    const JsonValue& guard = v.get("secret_safeguard");
    // With no settings in the file, the safeguard is not required and local exceptions are
    // allowed.
    policy.safeguard_required = guard.get("required").as_bool(false);
    policy.safeguard_allow_local_exceptions = guard.get("allow_local_exceptions").as_bool(true);
    read_protected_patterns(guard.get("protected_patterns"), policy.safeguard_protected_patterns);

    if (policy.policy_id.empty()) return fail("policy_id required", ManagedPolicyState::NoPolicyId);
    // The result is not needed: a policy with an id but no rule array is still Valid, and the list
    // stays as the caller passed it.
    parse_policy_rules(v.get("rules"), policy.rules);
    policy.envelope_json = v.get("envelope_json").as_string();
    return ManagedPolicyState::Valid;
}

bool load_managed_policy(const platform::FileSystem& files, const WideString& path, ManagedPolicy& policy,
                         std::string* error) {
    return read_managed_policy(files, path, policy, error) == ManagedPolicyState::Valid;
}

bool load_local_policy(const platform::FileSystem& files, const WideString& path, LocalPolicy& policy) {
    // Resetting first means every return below, including the malformed one, leaves a policy whose
    // lookups fall through to the built-in defaults.
    policy = LocalPolicy{};
    const std::string text = files.read_capped(path, kPolicyFileCap, nullptr);
    if (text.empty()) return true;
    std::string parse_error;
    const JsonValue v = parse_json(skip_utf8_bom(text), &parse_error);
    if (!parse_error.empty()) return false;
    if (!v.is_object()) return true;
    policy.organization_id = v.get("organization_id").as_string();
    parse_policy_rules(v.get("rules"), policy.rules);
    return true;
}

Verdict lookup_rule(const std::vector<PolicyRule>& rules, std::string_view domain, std::string_view action_id,
                    Verdict fallback) {
    const std::string wanted = normalize_action_id(action_id);
    for (const PolicyRule& r : rules) {
        if (r.domain == domain && normalize_action_id(r.action_id) == wanted) return r.decision;
    }
    return fallback;
}

PolicyDecision decide(std::string_view domain, std::string_view action_id, const ManagedPolicy* managed,
                      const LocalPolicy& local, bool managed_broken) {
    PolicyDecision d;
    d.domain = std::string(domain);
    d.action_id = normalize_action_id(action_id);
    // Allow as the fallback means "no objection", since it is the lowest verdict and cannot raise
    // the maximum taken below.
    d.hard = lookup_rule(hard_rules(), domain, d.action_id, Verdict::Allow);
    d.managed = managed_broken ? Verdict::Block
                : managed      ? lookup_rule(managed->rules, domain, d.action_id, Verdict::Allow)
                               : Verdict::Allow;
    // An action missing from the defaults gets Ask, so an unknown id is not silently allowed.
    const Verdict builtin = lookup_rule(default_rules(), domain, d.action_id, Verdict::Ask);
    d.local = lookup_rule(local.rules, domain, d.action_id, builtin);
    // Works because the enumerators rise with strictness, Allow 0, Ask 1, Block 2. Managed Ask,
    // local Allow and hard Allow give Ask.
    d.effective = std::max({d.managed, d.local, d.hard});

    // The branches run from the source the user can change least to the one they can change most.
    // A managed and local tie, such as Ask and Ask, is credited to the managed policy; the last
    // branch is reached only when all three verdicts are Allow.
    if (d.hard == d.effective && d.hard != Verdict::Allow) {
        d.reason = d.action_id == "filesystem.outside_tarvik"
                       ? "Tarvik hard rule \xE2\x80\x94 outside Tarvik-accessible folders."
                       : "Tarvik hard rule.";
    } else if (d.managed == d.effective && d.managed != Verdict::Allow && d.managed >= d.local) {
        d.reason = "Managed organization policy.";
    } else if (d.local == d.effective && d.managed < d.local) {
        d.reason = "Your local policy is more restrictive.";
    } else {
        d.reason = "Effective policy.";
    }
    return d;
}

PolicyDecision evaluate_policy(const AppDataPaths& data, const platform::FileSystem& files, std::string_view domain,
                               std::string_view action_id) {
    ManagedPolicy managed;
    std::string ignored;
    const ManagedPolicyState state = read_managed_policy(files, data.managed_policy_file, managed, &ignored);
    LocalPolicy local;
    load_local_policy(files, data.local_policy_file, local);
    // Only a Valid policy is passed on. Absent and NoPolicyId both arrive as a null pointer
    // without the broken flag, so the managed verdict is Allow.
    return decide(domain, action_id, state == ManagedPolicyState::Valid ? &managed : nullptr, local,
                  state == ManagedPolicyState::Broken);
}

}  // namespace tarvikapp
