// Safe Guard path rules and settings: normalization, the glob, built-in
// and user patterns, example names, and the settings file that can turn
// reviews off only when it is well formed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/policy/safeguard_paths.h"
#include "broker/policy/safeguard_review.h"
#include "broker/policy/safeguard_text.h"
#include "tests/policy/data_folder.h"
#include "tests/policy/key_shapes.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

using Ids = std::vector<std::string>;

TEST(SafeGuardPaths, Normalize) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Repo\\.ENV", "c:/repo/.env"},
        {".//a//b", "a/b"},
        {"\\\\server\\share\\x.pem", "/server/share/x.pem"},
        {"./", ""},
        {".", "."},
        {"./x", "x"},
        {"././x", "./x"},  // removed once
        {"\xC3\x84/B", "\xC3\x84/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_guard_path(c.in), c.out) << c.in;
    EXPECT_EQ(guard_basename("a/b/c.txt"), "c.txt");
    EXPECT_EQ(guard_basename("c.txt"), "c.txt");
    EXPECT_EQ(guard_basename("a/b/"), "");
}

TEST(SafeGuardPaths, Glob) {
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*.env", ".env", true},
        {"*.env", "a.env.bak", false},
        {".env.*", ".env.local", true},
        {".env.*", ".env", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*/.aws/credentials", "home/u/.aws/credentials", true},
        {"*a*b", "xaxxbxb", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"**", "x/y", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(SafeGuardPaths, BuiltInPatternsAndExampleNames) {
    const struct {
        const char* source;
        Ids ids;
        bool example;
    } cases[] = {
        {"C:\\Repo\\.ENV", {"path.env", "path.env_suffix"}, false},
        {"config/.env.example", {}, true},
        {".env.local", {"path.env_variant"}, false},
        {".env.production.sample", {}, true},
        {"app.template.json", {}, true},
        {"home/u/.aws/credentials", {"path.aws_credentials"}, false},
        {".aws/credentials", {"path.aws_credentials"}, false},
        {"credentials", {}, false},
        {"deploy/secret.yaml", {"path.secret_variant"}, false},
        {"deploy/secrets.yaml", {"path.secrets"}, false},
        {"\\\\server\\share\\x.pem", {"path.pem"}, false},
        {"keys/id_ed25519", {"path.ssh_private_key"}, false},
        {"infra/terraform.tfstate.backup", {"path.terraform_state"}, false},
        {"terminal-transcript", {}, false},
    };
    for (const auto& c : cases) {
        SafeGuardResult r;
        check_path(DetectorSet{}, c.source, r);
        EXPECT_EQ(r.detector_ids, c.ids) << c.source;
        EXPECT_EQ(r.path_protected, !c.ids.empty()) << c.source;
        EXPECT_EQ(r.example_name, c.example) << c.source;
        if (c.example) {
            EXPECT_EQ(r.reasons, Ids{"recognized example or template filename; content scan still required"});
        } else if (!c.ids.empty()) {
            EXPECT_EQ(r.reasons, Ids{"built-in protected path pattern matched"});
        }
        EXPECT_TRUE(r.findings.empty());
    }
}

TEST(SafeGuardPaths, UserPatterns) {
    SafeGuardSettings settings;
    settings.protected_path_patterns = {"Secrets/*.txt", "./", "*.LOG"};
    const DetectorSet set = build_detector_set(settings);
    EXPECT_EQ(set.protected_path_patterns, (Ids{"secrets/*.txt", "*.log"}));
    const struct {
        const char* source;
        bool custom;
    } cases[] = {
        {"a/b/secrets/x.txt", true},  // through the suffix that starts at secrets/
        {"secrets/x.txt", true},     {"a/mysecrets/x.txt", false},
        {"logs/run.log", true},      {".env.example.log", true},  // user patterns apply to example names too
        {"run.log.gz", false},
    };
    for (const auto& c : cases) {
        SafeGuardResult r;
        check_path(set, c.source, r);
        const bool has_custom = !r.detector_ids.empty() && r.detector_ids.back() == "path.custom";
        EXPECT_EQ(has_custom, c.custom) << c.source;
    }
}

TEST(SafeGuardSettingsFile, DamagedFilesNeverTurnReviewsOff) {
    MemoryData folder;
    const WideString path = folder.paths().safeguard_settings_file;
    const struct {
        std::string text;
        bool valid;
        bool enabled;
        Ids patterns;
    } cases[] = {
        {"{\"enabled\":false}", true, false, {}},
        {"\xEF\xBB\xBF{\"enabled\":false}", true, false, {}},              // a byte order mark is skipped
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"enabled\":false}", false, true, {}},  // only one
        {"{\"enabled\":\"no\"}", true, true, {}},
        {"{\"enabled\":false,", false, true, {}},
        {"[false]", false, true, {}},
        {"", false, true, {}},
        {"{\"protected_path_patterns\":[\"*.txt\",\"\",7,\"*.txt\",\"" + std::string(513, 'x') + "\",\"a/*\"]}",
         true,
         true,
         {"*.txt", "7", "a/*"}},
    };
    SafeGuardSettings s;
    EXPECT_TRUE(load_safeguard_settings(folder.files(), path, s));  // missing: defaults
    EXPECT_TRUE(s.enabled);
    for (const auto& c : cases) {
        folder.write_settings(c.text);
        EXPECT_EQ(load_safeguard_settings(folder.files(), path, s), c.valid) << c.text;
        EXPECT_EQ(s.enabled, c.enabled) << c.text;
        EXPECT_EQ(s.protected_path_patterns, c.patterns) << c.text;
    }
    // Over 1 MiB: not read, so Safe Guard stays on.
    std::string big = "{\"enabled\":false,\"pad\":\"" + std::string(1048576, ' ') + "\"}";
    folder.write_settings(big);
    EXPECT_FALSE(load_safeguard_settings(folder.files(), path, s));
    EXPECT_TRUE(s.enabled);

    // A file that is there but cannot be read: Safe Guard stays on. One
    // whose status cannot be read counts as missing (the defaults, which
    // keep it on as well).
    folder.write_settings("{\"enabled\":false}");
    folder.files().refuse(FakeHost::Call::Read, path);
    EXPECT_FALSE(load_safeguard_settings(folder.files(), path, s));
    EXPECT_TRUE(s.enabled);
    folder.files().refuse(FakeHost::Call::Status, path);
    EXPECT_TRUE(load_safeguard_settings(folder.files(), path, s));
    EXPECT_TRUE(s.enabled);
}

TEST(SafeGuardSettingsFile, ReviewFollowsTheFile) {
    MemoryData folder;
    auto review = [&](std::string_view text, JsonValue& out) {
        return review_text(folder.paths(), folder.files(), text, out);
    };
    const std::string text = "token " + key_shape("gh", "p_", 36, 7) + "\n";
    JsonValue out = JsonValue("untouched");

    folder.write_settings("{\"enabled\":false}");
    EXPECT_FALSE(review(text, out));
    EXPECT_EQ(out.as_string(), "untouched");

    for (const char* damaged : {"{\"enabled\":\"no\"}", "{\"enabled\":false,", ""}) {
        folder.write_settings(damaged);
        out = JsonValue("untouched");
        EXPECT_TRUE(review(text, out)) << damaged;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out.at(0).get("detector").as_string(), "content.provider_credential");
        EXPECT_EQ(out.at(0).get("preview").as_string(), "token " + std::string(kSafeGuardMask));
    }

    out = JsonValue("untouched");
    EXPECT_FALSE(review("", out));
    EXPECT_EQ(out.as_string(), "untouched");
}
