// Policy decisions: rule parsing, lookup, the combination of the four
// sources with their reason texts, and whole evaluations over policy files
// in an in-memory data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "broker/policy/policy_engine.h"
#include "broker/policy/safeguard_review.h"
#include "tests/policy/data_folder.h"
#include "tests/policy/key_shapes.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// These tests drive the policy code upwards, from the rule tables and the parser, through
// decide(), to evaluate_policy() over files held in memory. The helpers below build JSON text, the
// loaders or the parser turn it into rules, and the assertions check both the verdict and its
// exact reason text. Verdicts order Allow, Ask, Block, and the strictest of the managed, local and
// hard verdicts wins. Each test builds its own folder and shares no state with the others. The
// last one works on the real disk and moves the process's current directory while it runs, so it
// has to put it back.
std::string rules_json(const std::string& rules) {
    return "{\"rules\":[" + rules + "]}";
}

// The arguments are pasted in without JSON escaping, so a quote or backslash in one would break
// the text. The decision keeps its letter case, which the parser tests depend on.
std::string rule(const char* domain, const char* action, const char* decision) {
    std::string r = "{\"domain\":\"";
    r += domain;
    r += "\",\"action_id\":\"";
    r += action;
    r += "\",\"decision\":\"";
    r += decision;
    r += "\"}";
    return r;
}

// policy_id is raw JSON, not a string value: the default carries its own quotes, and a caller can
// pass null or "\"\"" to build a policy whose id does not count.
std::string managed_json(const std::string& rules, const char* policy_id = "\"org-1\"") {
    return std::string("{\"policy_id\":") + policy_id + ",\"rules\":[" + rules + "]}";
}

// The three escaped bytes are the UTF-8 form of an em dash, spelled out so that the comparison
// does not depend on the source file's encoding. The space after \x94 matters: a hex digit there
// would be read as part of the escape.
const char* kHardOutside = "Tarvik hard rule \xE2\x80\x94 outside Tarvik-accessible folders.";

}  // namespace

// Each lookup passes a fallback that differs from the expected verdict, so a missing table entry
// fails the test instead of passing by luck. The domain mismatch at the end works the other way
// round: Block there is the fallback itself, returned because no entry matches both domain and
// action.
TEST(PolicyEngine, BuiltInTables) {
    // The sizes are pinned, so adding or removing a built-in rule means updating these numbers as
    // well.
    ASSERT_EQ(default_rules().size(), 32u);
    ASSERT_EQ(hard_rules().size(), 5u);
    for (const auto& r : hard_rules()) {
        EXPECT_EQ(r.decision, Verdict::Block);
        // Every hard rule must also stand as Block in the default table. The two tables have to be
        // changed together.
        EXPECT_EQ(lookup_rule(default_rules(), r.domain, r.action_id, Verdict::Allow), Verdict::Block) << r.action_id;
    }
    EXPECT_EQ(lookup_rule(default_rules(), "terminal", "terminal.transcript", Verdict::Block), Verdict::Allow);
    EXPECT_EQ(lookup_rule(default_rules(), "git", "git.push", Verdict::Block), Verdict::Ask);
    // The domain must match too.
    EXPECT_EQ(lookup_rule(default_rules(), "shell", "git.status", Verdict::Block), Verdict::Block);
}

// Renaming works on the exact, case-sensitive id: "MCP.modify" passes through unchanged, and an id
// already in its new form stays as it is.
TEST(PolicyEngine, NormalizeActionId) {
    EXPECT_EQ(normalize_action_id("filesystem.outside_project"), "filesystem.outside_tarvik");
    EXPECT_EQ(normalize_action_id("mcp.modify"), "mcp.write");
    EXPECT_EQ(normalize_action_id("MCP.modify"), "MCP.modify");
    EXPECT_EQ(normalize_action_id("mcp.write"), "mcp.write");
    // Old and new names find each other in both directions.
    std::vector<PolicyRule> rules;
    // The parser stores the new name and the lookup normalises the name it is asked for, so a
    // policy file written with the old id still governs callers that use either one.
    ASSERT_TRUE(parse_policy_rules(parse_json("[" + rule("mcp", "mcp.modify", "block") + "]"), rules));
    EXPECT_EQ(rules[0].action_id, "mcp.write");
    EXPECT_EQ(lookup_rule(rules, "mcp", "mcp.write", Verdict::Allow), Verdict::Block);
    EXPECT_EQ(lookup_rule(rules, "mcp", "mcp.modify", Verdict::Allow), Verdict::Block);
}

// A value that is not an array returns false and leaves the output alone. An array replaces the
// old contents, so the "keep" rule is gone after the second call.
TEST(PolicyEngine, ParseRules) {
    std::vector<PolicyRule> rules{{"keep", "keep.me", Verdict::Allow}};
    EXPECT_FALSE(parse_policy_rules(parse_json("{}"), rules));
    ASSERT_EQ(rules.size(), 1u);  // untouched

    // Fourteen entries go in and eight come out. An entry is dropped when it is not an object, or
    // when its domain or action id is missing, empty or an array. A bad decision does not drop the
    // rule.
    const std::string text = "[" + rule("a", "a.1", "ALLOW") + "," + rule("a", "a.2", "allow") + "," +
                             rule("a", "a.3", "Allow") + "," + rule("a", "a.4", "BLOCK") + "," +
                             rule("a", "a.5", "block") + "," + rule("a", "a.6", "deny") +
                             ",{\"domain\":\"a\",\"action_id\":\"a.7\"}"
                             ",{\"domain\":\"a\",\"action_id\":\"a.8\",\"decision\":true}"
                             ",{\"domain\":\"\",\"action_id\":\"a.9\",\"decision\":\"block\"}"
                             ",{\"domain\":\"a\",\"decision\":\"block\"}"
                             ",{\"domain\":[7],\"action_id\":\"a.10\",\"decision\":\"block\"}"
                             ",\"a/a.11/block\",[],null]";
    ASSERT_TRUE(parse_policy_rules(parse_json(text), rules));
    // Only the all-upper and all-lower spellings of allow and block are recognised. "Allow",
    // "deny", a missing decision and the boolean true all become Ask, so a typing error neither
    // grants nor forbids an action.
    const Verdict expected[] = {Verdict::Allow, Verdict::Allow, Verdict::Ask, Verdict::Block,
                                Verdict::Block, Verdict::Ask,   Verdict::Ask, Verdict::Ask};
    ASSERT_EQ(rules.size(), 8u);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // Ids are numbered from 1, so index 0 must hold "a.1". This catches both a lost rule and a
        // change of order.
        EXPECT_EQ(rules[i].action_id, "a." + std::to_string(i + 1));
        EXPECT_EQ(rules[i].decision, expected[i]) << rules[i].action_id;
    }
}

// When several sources are equally strict, the reason names the hard rule first, then the managed
// policy, then the local one. For git.push, a managed ask meets the built-in Ask on the local
// side, and the managed text is reported.
TEST(PolicyEngine, DecideCombinesSourcesWithTheirReasons) {
    struct Case {
        const char* name;
        const char* domain;
        const char* action;
        std::string managed;  // rules, or "-" for no managed policy
        std::string local;
        Verdict effective;
        const char* reason;
    };
    // The local verdict falls back to the built-in table, and to Ask for an action found nowhere.
    // That is why x.y stays at Ask even when the managed policy allows it: max(Allow, Ask) is Ask,
    // and the local side supplies the reason. Within one list the first matching rule decides, so
    // block followed by allow gives Block.
    const Case cases[] = {
        {"defaults", "terminal", "terminal.transcript", "-", "", Verdict::Allow, "Effective policy."},
        {"managed block", "terminal", "terminal.transcript", rule("terminal", "terminal.transcript", "BLOCK"), "",
         Verdict::Block, "Managed organization policy."},
        {"local ask", "terminal", "terminal.transcript", "-", rule("terminal", "terminal.transcript", "ask"),
         Verdict::Ask, "Your local policy is more restrictive."},
        {"local relaxes default", "git", "git.commit", "-", rule("git", "git.commit", "allow"), Verdict::Allow,
         "Effective policy."},
        {"managed over local", "git", "git.commit", rule("git", "git.commit", "ask"),
         rule("git", "git.commit", "allow"), Verdict::Ask, "Managed organization policy."},
        {"managed equals local", "git", "git.push", rule("git", "git.push", "ask"), "", Verdict::Ask,
         "Managed organization policy."},
        {"local stricter than managed", "git", "git.status", rule("git", "git.status", "ask"),
         rule("git", "git.status", "block"), Verdict::Block, "Your local policy is more restrictive."},
        {"hard rule", "git", "git.force_push", "-", rule("git", "git.force_push", "allow"), Verdict::Block,
         "Tarvik hard rule."},
        {"hard rule beats managed", "shell", "shell.sudo", rule("shell", "shell.sudo", "block"), "", Verdict::Block,
         "Tarvik hard rule."},
        {"outside folders", "filesystem", "filesystem.outside_project", "-", "", Verdict::Block, kHardOutside},
        {"unlisted", "x", "x.y", "-", "", Verdict::Ask, "Your local policy is more restrictive."},
        {"unlisted allowed by managed", "x", "x.y", rule("x", "x.y", "allow"), "", Verdict::Ask,
         "Your local policy is more restrictive."},
        {"first rule wins", "git", "git.status", "-",
         rule("git", "git.status", "block") + "," + rule("git", "git.status", "allow"), Verdict::Block,
         "Your local policy is more restrictive."},
    };
    for (const Case& c : cases) {
        ManagedPolicy managed;
        managed.policy_id = "p";
        // "-" leads to a null policy pointer further down, meaning no managed policy at all. An
        // empty string would instead mean a policy that is present but has no rules.
        if (c.managed != "-") {
            ASSERT_TRUE(parse_policy_rules(parse_json("[" + c.managed + "]"), managed.rules));
        }
        LocalPolicy local;
        // An empty local string becomes "[]", which parses successfully to no rules and leaves the
        // local side to the built-in defaults.
        ASSERT_TRUE(parse_policy_rules(parse_json("[" + c.local + "]"), local.rules));
        const PolicyDecision d = decide(c.domain, c.action, c.managed == "-" ? nullptr : &managed, local);
        EXPECT_EQ(d.effective, c.effective) << c.name;
        EXPECT_EQ(d.reason, c.reason) << c.name;
        EXPECT_EQ(d.domain, c.domain);
        // The decision carries the normalised id, so a caller that asked with an old name gets the
        // new one back.
        EXPECT_EQ(d.action_id, normalize_action_id(c.action));
        // This ties the table to the general rule: whatever the reason text says, the effective
        // verdict is the maximum of the three parts. It relies on the enum's order, so reordering
        // Verdict would change decisions.
        EXPECT_EQ(d.effective, std::max({d.managed, d.local, d.hard})) << c.name;
    }
}

// An empty file returns false without setting an error, which sets "no policy" apart from "a
// policy that is wrong". The other failures here do set a message.
TEST(PolicyEngine, ManagedLoaderErrors) {
    MemoryData folder;
    const WideString path = folder.paths().managed_policy_file;
    const struct {
        std::string text;
        bool ok;
        const char* error;  // nullptr: untouched
    } cases[] = {
        {"", false, nullptr},
        {"[1]", false, "invalid policy cache"},
        {"{\"rules\":[]}", false, "policy_id required"},
        {"{\"policy_id\":\"\"}", false, "policy_id required"},
        {"{\"policy_id\":[\"p\"]}", false, "policy_id required"},
        {"{\"policy_id\":5}", true, nullptr},  // a number reads as its text
        {"{\"policy_id\":\"p\"}", true, nullptr},
    };
    for (const auto& c : cases) {
        folder.write_managed(c.text);
        ManagedPolicy p;
        // The marker text shows whether the loader wrote to the string at all; starting from an
        // empty string could not tell "not touched" from "cleared".
        std::string error = "untouched";
        EXPECT_EQ(load_managed_policy(folder.files(), path, p, &error), c.ok) << c.text;
        EXPECT_EQ(error, c.error ? c.error : "untouched") << c.text;
    }
    // Broken JSON is tested apart from the table because its message comes from the parser, so
    // only its presence is checked, not its wording.
    folder.write_managed("{\"policy_id\":");
    std::string error;
    ManagedPolicy p;
    EXPECT_FALSE(load_managed_policy(folder.files(), path, p, &error));
    EXPECT_FALSE(error.empty());  // the parser's message
}

// The unknown member "extra" must not make the load fail. The call also leaves out the error
// argument, which is optional.
TEST(PolicyEngine, ManagedLoaderReadsEveryMember) {
    MemoryData folder;
    folder.write_managed(R"({"policy_id":"pol","version":7,"organization_id":"o","organization_name":"Org",
        "title":"T","received_at":"r","effective_at":"e","envelope_json":"{}","extra":1,
        "secret_safeguard":{"required":true,"allow_local_exceptions":false,
          "protected_patterns":["a","",null,"b","a"]},
        "rules":[{"domain":"git","action_id":"git.push","decision":"block"}]})");
    ManagedPolicy p;
    ASSERT_TRUE(load_managed_policy(folder.files(), folder.paths().managed_policy_file, p));
    EXPECT_EQ(p.policy_id, "pol");
    EXPECT_EQ(p.version, 7);
    EXPECT_EQ(p.organization_id, "o");
    EXPECT_EQ(p.organization_name, "Org");
    EXPECT_EQ(p.title, "T");
    EXPECT_EQ(p.received_at, "r");
    EXPECT_EQ(p.effective_at, "e");
    EXPECT_EQ(p.envelope_json, "{}");
    EXPECT_TRUE(p.safeguard_required);
    EXPECT_FALSE(p.safeguard_allow_local_exceptions);
    // Of "a", "", null, "b", "a", the empty string, the null and the repeated "a" are dropped, and
    // first-seen order is kept.
    EXPECT_EQ(p.safeguard_protected_patterns, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(p.rules.size(), 1u);
    EXPECT_EQ(p.rules[0].decision, Verdict::Block);
}

TEST(PolicyEngine, LocalLoader) {
    MemoryData folder;
    const WideString path = folder.paths().local_policy_file;
    LocalPolicy p;
    // The stale rule shows that the loader clears its output first. Without that, rules from an
    // earlier load would survive once the file had gone.
    p.rules.push_back({"stale", "stale.rule", Verdict::Block});
    EXPECT_TRUE(load_local_policy(folder.files(), path, p));  // missing file
    EXPECT_TRUE(p.rules.empty());
    folder.write_local("{\"organization_id\":\"o\",\"rules\":[" + rule("git", "git.push", "allow") + "]}");
    EXPECT_TRUE(load_local_policy(folder.files(), path, p));
    EXPECT_EQ(p.organization_id, "o");
    EXPECT_EQ(p.rules.size(), 1u);
    // A root that is valid JSON but not an object counts as a successful load with no rules. The
    // rule loaded just before must be gone as well.
    folder.write_local("[" + rule("git", "git.push", "allow") + "]");
    EXPECT_TRUE(load_local_policy(folder.files(), path, p));
    EXPECT_TRUE(p.rules.empty());
    // Only text that does not parse makes the local loader return false, and the rule list is
    // still empty afterwards.
    folder.write_local("{\"rules\":[");
    EXPECT_FALSE(load_local_policy(folder.files(), path, p));
    EXPECT_TRUE(p.rules.empty());
}

// Whole evaluations read the files afresh each time.
TEST(PolicyEngine, EvaluateReadsTheFilesEveryTime) {
    MemoryData folder;
    auto evaluate = [&](const char* domain, const char* action) {
        return evaluate_policy(folder.paths(), folder.files(), domain, action);
    };
    // Nearly every step below asks about this one action because its built-in verdict is Allow, so
    // any stricter answer must come from the file just written.
    auto terminal = [&] { return evaluate("terminal", "terminal.transcript"); };

    PolicyDecision d = terminal();
    EXPECT_EQ(d.effective, Verdict::Allow);
    EXPECT_EQ(d.reason, "Effective policy.");

    folder.write_managed(managed_json(rule("terminal", "terminal.transcript", "BLOCK")));
    d = terminal();
    EXPECT_EQ(d.effective, Verdict::Block);
    EXPECT_EQ(d.reason, "Managed organization policy.");
    EXPECT_EQ(d.managed, Verdict::Block);

    // An empty or null policy id makes the whole policy count as absent, so its BLOCK rule has no
    // effect and the default Allow returns.
    for (const char* id : {"\"\"", "null"}) {
        folder.write_managed(managed_json(rule("terminal", "terminal.transcript", "BLOCK"), id));
        EXPECT_EQ(terminal().effective, Verdict::Allow) << id;
    }

    // Oversized: one byte over the 8 MiB cap cannot be read in full, so
    // the organization's rules are unknown and the managed verdict blocks;
    // exactly at the cap the file is read and its "allow" applies.
    const std::string head = "{\"pad\":\"";
    const std::string tail =
        "\",\"policy_id\":\"org-1\",\"rules\":[" + rule("terminal", "terminal.transcript", "allow") + "]}";
    // The filler length is the wanted total less head and tail. Head is 8 bytes, so the filler is
    // cap + 1 - 8 - tail.size() characters.
    std::string big = head + std::string(kPolicyFileCap + 1 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(big.size(), kPolicyFileCap + 1);
    folder.write_managed(big);
    d = terminal();
    EXPECT_EQ(d.effective, Verdict::Block);
    EXPECT_EQ(d.reason, "Managed organization policy.");
    // Removing the character at head.size() takes out the first filler "x", which brings the file
    // to exactly the cap and leaves the JSON intact.
    big.erase(head.size(), 1);
    folder.write_managed(big);
    EXPECT_EQ(terminal().effective, Verdict::Allow);

    // The empty managed file counts as absent, so the reason checked next can only come from the
    // local policy.
    folder.write_managed("");
    folder.write_local(rules_json(rule("terminal", "terminal.transcript", "ask")));
    d = terminal();
    EXPECT_EQ(d.effective, Verdict::Ask);
    EXPECT_EQ(d.reason, "Your local policy is more restrictive.");

    // A local policy that cannot be parsed falls back to the built-in defaults, here Allow. This
    // is the opposite of a broken managed policy, which blocks.
    folder.write_local("{not json");
    EXPECT_EQ(terminal().effective, Verdict::Allow);

    d = evaluate("filesystem", "filesystem.outside_project");
    EXPECT_EQ(d.effective, Verdict::Block);
    EXPECT_EQ(d.action_id, "filesystem.outside_tarvik");
    EXPECT_EQ(d.reason, kHardOutside);
}

// A managed policy that is there but cannot be used must not vanish: while
// it is so, the managed verdict is Block for every capability. Missing and
// empty files, and objects without a policy id, still count as absent.
TEST(PolicyEngine, ManagedPolicyThatCannotBeReadBlocks) {
    MemoryData folder;
    auto evaluate = [&](const char* domain, const char* action) {
        return evaluate_policy(folder.paths(), folder.files(), domain, action);
    };
    // Despite its name, this policy lists only terminal.transcript. The managed verdict for
    // git.status is still expected to be Allow, because the policy has no rule for it.
    const std::string allow_all = managed_json(rule("terminal", "terminal.transcript", "allow"));
    const std::string block_both =
        managed_json(rule("terminal", "terminal.transcript", "block") + "," + rule("git", "git.status", "block"));
    const struct {
        std::string text;
        Verdict managed;
    } cases[] = {
        {"", Verdict::Allow},
        {allow_all, Verdict::Allow},
        {"\xEF\xBB\xBF" + block_both, Verdict::Block},  // a byte order mark hides nothing
        {"\xEF\xBB\xBF" + allow_all, Verdict::Allow},
        {"{\"rules\":[" + rule("terminal", "terminal.transcript", "block") + "]}", Verdict::Allow},  // no policy_id
        {"{\"policy_id\":\"p\",\"rules\":[],}", Verdict::Block},                                     // trailing comma
        {allow_all.substr(0, allow_all.size() - 3), Verdict::Block},                                 // truncated write
        {"[" + allow_all + "]", Verdict::Block},
        {"\"policy\"", Verdict::Block},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" + allow_all, Verdict::Block},  // one mark skipped, not two
        {"\xFF\xFE{}", Verdict::Block},                            // another encoding's mark
    };
    // Each text is tried against two unrelated actions, since an unusable policy must block every
    // capability and not just those its rules happen to mention. Both actions are allowed by
    // default, so a Block can only come from the managed side.
    for (const auto& c : cases) {
        folder.write_managed(c.text);
        for (const auto& [domain, action] : {std::pair{"terminal", "terminal.transcript"}, {"git", "git.status"}}) {
            const PolicyDecision d = evaluate(domain, action);
            EXPECT_EQ(d.managed, c.managed) << c.text << " " << action;
            EXPECT_EQ(d.effective, c.managed == Verdict::Block ? Verdict::Block : Verdict::Allow) << c.text;
            // The reason is checked only for Block; when everything allows, the text is the
            // general one and says nothing about the managed file.
            if (c.managed == Verdict::Block) {
                EXPECT_EQ(d.reason, "Managed organization policy.") << c.text;
            }
        }
    }

    // A local rule cannot relax it; a hard rule keeps its own reason.
    folder.write_managed("{");
    folder.write_local(rules_json(rule("terminal", "terminal.transcript", "allow")));
    EXPECT_EQ(evaluate("terminal", "terminal.transcript").effective, Verdict::Block);
    // The unreadable policy blocks this action too, but on equal verdicts the hard rule's text is
    // the one reported.
    EXPECT_EQ(evaluate("filesystem", "filesystem.outside_tarvik").reason, kHardOutside);
    folder.write_local("");

    // Something that is not a regular file stands where the policy belongs.
    const WideString path = folder.paths().managed_policy_file;
    folder.files().add_folder(path);
    EXPECT_EQ(evaluate("terminal", "terminal.transcript").effective, Verdict::Block);
    // With the folder removed the path is simply missing and the verdict returns to Allow, which
    // shows that the Block above came from what stood there.
    folder.files().remove(path);
    EXPECT_EQ(evaluate("terminal", "terminal.transcript").effective, Verdict::Allow);
    folder.files().add_special(path);
    EXPECT_EQ(evaluate("terminal", "terminal.transcript").effective, Verdict::Block);

    // A file the system refuses to open or read: access denied, or held
    // by the desktop application while it writes it (Windows shares the
    // file only with readers; ReadCappedHonoursTheCap shows that refusal
    // on the disk).
    for (const auto call : {FakeHost::Call::Open, FakeHost::Call::Read}) {
        // A fresh folder for each round keeps the refusal set for Open from also being in force
        // when Read is tested.
        MemoryData refused;
        // The file's contents would give Allow if they were read, so the Block below can only come
        // from the refusal.
        refused.write_managed(allow_all);
        refused.files().refuse(call, refused.paths().managed_policy_file);
        const PolicyDecision d = evaluate_policy(refused.paths(), refused.files(), "terminal", "terminal.transcript");
        EXPECT_EQ(d.effective, Verdict::Block);
        EXPECT_EQ(d.reason, "Managed organization policy.");
    }
}

TEST(PolicyEngine, LocalPolicyMayStartWithAByteOrderMark) {
    MemoryData folder;
    folder.write_local("\xEF\xBB\xBF" + rules_json(rule("terminal", "terminal.transcript", "ask")));
    LocalPolicy p;
    EXPECT_TRUE(load_local_policy(folder.files(), folder.paths().local_policy_file, p));
    EXPECT_EQ(p.rules.size(), 1u);
    // If the mark made the parse fail, the local rules would be lost and the answer would be the
    // default Allow. Ask shows that the rule was really read.
    EXPECT_EQ(evaluate_policy(folder.paths(), folder.files(), "terminal", "terminal.transcript").effective,
              Verdict::Ask);
}

// With no application data folder known, nothing is read from or created
// in the current directory, which is usually the agent's checkout: the
// empty layout on the real disk, run from a checkout that plants files.
TEST(PolicyEngine, NoDataFolderNeverMeansTheCurrentDirectory) {
    TempTree folder;
    // The current directory belongs to the whole process, so it is restored at the end, before the
    // temporary tree is destroyed. The checks in between use EXPECT: a failing ASSERT would return
    // early and leave later tests in the wrong directory.
    const auto saved_cwd = std::filesystem::current_path();
    const std::filesystem::path checkout = folder.dir() / "checkout";
    std::filesystem::create_directory(checkout);
    std::filesystem::current_path(checkout);
    // A checkout that plants a permissive local policy and a settings file.
    std::filesystem::create_directory("TarvikApp");
    // These relative paths are where a careless join would lead, because join_path(u"",
    // u"TarvikApp") is just "TarvikApp". Each stream is a temporary, so the file is closed and
    // complete by the end of its statement.
    std::ofstream("TarvikApp/local_policy.json") << rules_json(rule("git", "git.push", "allow"));
    std::ofstream("TarvikApp/secret_safeguard.json") << "{\"enabled\":false}";

    const AppDataPaths paths = app_data_paths(u"", u"");
    EXPECT_TRUE(paths.data_root.empty());
    EXPECT_TRUE(paths.local_policy_file.empty());
    EXPECT_TRUE(paths.safeguard_settings_file.empty());
    // With an empty layout this must do nothing; the listing at the end would show any directory
    // it made.
    make_app_data_directories(platform::system_host(), paths);
    const platform::FileSystem& disk = platform::system_host();
    const PolicyDecision d = evaluate_policy(paths, disk, "git", "git.push");
    EXPECT_EQ(d.effective, Verdict::Ask);  // the built-in default, not the planted "allow"
    JsonValue findings = JsonValue::array();
    // The token is 40 characters long, "gh" + "p_" + 36 generated ones, and the same on every run
    // because the seed is fixed. Had the planted settings file been read, its "enabled": false
    // would have applied here.
    EXPECT_TRUE(review_text(paths, disk, "token " + key_shape("gh", "p_", 36, 7) + "\n", findings));  // reviews stay on

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(checkout))
        names.push_back(e.path().lexically_relative(checkout).generic_string());
    // Directory iteration has no guaranteed order, so the names are sorted before the comparison.
    // An exact match proves that nothing was added beside the planted entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"TarvikApp", "TarvikApp/local_policy.json",
                                               "TarvikApp/secret_safeguard.json"}));

    std::filesystem::current_path(saved_cwd);
}
