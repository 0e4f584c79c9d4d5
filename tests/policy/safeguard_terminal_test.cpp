// Terminal text as the review reads it: what the screen shows once escape
// sequences and overwrites are out, the prefixes tools print before a
// line's own text, unquoted values, private key blocks that arrive in
// pieces, and secrets the recording split between two events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/policy/safeguard_review.h"
#include "broker/policy/safeguard_terminal.h"
#include "broker/policy/safeguard_text.h"
#include "tests/policy/data_folder.h"
#include "tests/policy/key_shapes.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

const std::string M(kSafeGuardMask);

// The detectors of a terminal review's findings, in order; empty when it
// passes.
std::vector<std::string> blocked_by(const std::string& text, const std::vector<ReviewContext>& contexts = {}) {
    static const MemoryData data;
    JsonValue out;
    std::vector<std::string> ids;
    if (!review_text(data.paths(), data.files(), text, contexts, out)) return ids;
    for (const auto& f : out.elements())
        ids.push_back(f.get("detector").as_string());
    return ids;
}

std::string first_preview(const std::string& text) {
    static const MemoryData data;
    JsonValue out;
    if (!review_text(data.paths(), data.files(), text, out)) return "";
    return out.at(0).get("preview").as_string();
}

const std::string kKeyId = key_shape("AK", "IA", 16, 41, kUpperDigits);
const std::string kGithub = key_shape("gh", "p_", 36, 42);
const std::string kAwsSecret = random_text(40, kAlnum, 43);

using Ids = std::vector<std::string>;
const Ids kNone;
const Ids kHardcoded{"content.hardcoded_credential"};

}  // namespace

TEST(SafeGuardTerminal, ReviewsWhatTheScreenShows) {
    const std::string red = "\x1b[01;31m\x1b[K", off = "\x1b[m\x1b[K";
    const struct {
        const char* what;
        std::string text;
        Ids ids;
    } cases[] = {
        {"grep --color highlights AKIA inside a key id",
         "id=" + red + "AKIA" + off + kKeyId.substr(4) + "\n",
         {"content.cloud_access_key"}},
        {"a coloured token prefix", "\x1b[31mghp_\x1b[0m" + kGithub.substr(4), {"content.provider_credential"}},
        {"part of the secret's name coloured",
         "\x1b[1mAWS_SECRET\x1b[0m_ACCESS_KEY=" + kAwsSecret,
         {"content.aws_secret_access_key"}},
        {"a syntax-coloured assignment",
         "\x1b[38;5;81mpassword\x1b[39m \x1b[38;5;197m=\x1b[39m \x1b[38;5;186m\"hunter2horse\"\x1b[39m", kHardcoded},
        {"a title string inside the token",
         "ghp_" + kGithub.substr(4, 10) + "\x1b]0;build\x07" + kGithub.substr(14),
         {"content.provider_credential"}},
        {"a carriage return overwrites the start",
         "XXXX" + kGithub.substr(4) + "\rghp_",
         {"content.provider_credential"}},
        {"a backspace overwrites a letter", "ghx\bp_" + kGithub.substr(4), {"content.provider_credential"}},
        {"found in the recording: listed once", red + kGithub + off, {"content.provider_credential"}},
        {"coloured test output", "\x1b[32mPASS\x1b[0m all 12 tests \x1b[1m(3.2 s)\x1b[0m\n", kNone},
        {"a coloured prefix alone", "\x1b[1mAKIA\x1b[0m is the prefix of a key id\n", kNone},
        {"a progress line redrawn", "  3%\r 45%\r100% done\n", kNone},
        {"CRLF line ends", "build ok\r\nall good\r\n", kNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blocked_by(c.text), c.ids) << c.what;
    // The preview is the line as shown, the value masked.
    EXPECT_EQ(first_preview("\x1b[38;5;81mpassword\x1b[39m = \x1b[33m\"hunter2horse\"\x1b[0m"),
              "password = \"" + M + "\"");
}

TEST(SafeGuardTerminal, ScreenLinesMapBackToTheRecording) {
    std::vector<std::size_t> origin;
    EXPECT_EQ(screen_line("a\x1b[31mb\x1b[0m", &origin), "ab");
    EXPECT_EQ(origin, (std::vector<std::size_t>{0, 6}));
    EXPECT_EQ(screen_line("xyz\rQ", &origin), "Qyz");
    EXPECT_EQ(origin, (std::vector<std::size_t>{4, 1, 2}));
    EXPECT_EQ(screen_line("\xC3\xA9t\xC3\xA9\b\b\xE2\x82\xAC", &origin), "\xC3\xA9\xE2\x82\xAC\xC3\xA9");
    EXPECT_EQ(origin, (std::vector<std::size_t>{0, 1, 7, 8, 9, 3, 4}));  // characters overwrite characters
    EXPECT_EQ(screen_line("\x1b]8;;http://x\x1b\\link\x1b]8;;\x07"), "link");
    // Sequences cut short by the line's end take nothing after it.
    EXPECT_EQ(screen_line("x\x1b[31"), "x");
    EXPECT_EQ(screen_line("y\x1b]0;t"), "y");
    EXPECT_EQ(screen_line("z\x1b"), "z");
    for (const char* same : {"plain\n", "a\r\nb\r\n", "tab\there", "end\r"})
        EXPECT_FALSE(differs_on_screen(same)) << same;
    for (const char* shown : {"\x1b[0m", "a\rb", "a\bb"})
        EXPECT_TRUE(differs_on_screen(shown)) << shown;
    // Only lines the screen shows differently are given, in their places.
    EXPECT_EQ(screen_changes("plain\n\x1b[1mbold\x1b[0m\nup\r\nxy\rQ"), "\nbold\n\nQy");
    const std::string long_line(kScreenLineLimit + 1, 'a');
    EXPECT_EQ(screen_changes(long_line + "\r\x1b[0m\nb\x1b[0m"), "\nb");
}

TEST(SafeGuardTerminal, PrefixesAndUnquotedValues) {
    const std::string pw = "Zq8wLm3RtVb";
    const struct {
        std::string text;
        Ids ids;
    } cases[] = {
        // What grep -n, a diff and a shell print before the assignment.
        {"app/settings.py:12:DB_PASSWORD = \"" + pw + "\"", kHardcoded},
        {"C:\\app\\settings.py:12:5:DB_PASSWORD = '" + pw + "'", kHardcoded},
        {"12:db_password: \"" + pw + "\"", kHardcoded},
        {"+DB_PASSWORD=\"" + pw + "\"", kHardcoded},
        {"-    client_secret: '" + pw + "'", kHardcoded},
        {"app/.env:3:+export API_KEY=\"" + pw + "\"", kHardcoded},
        // A printed .env file or environment: unquoted values after '='.
        {"DB_PASSWORD=" + pw, kHardcoded},
        {"DEPLOY_TOKEN=tok9Hx2LmQ", kHardcoded},
        {"export APP_TOKEN=" + pw, kHardcoded},
        {"app/.env:3:API_KEY=" + pw + " # prod", kHardcoded},
        {"+SECRET=" + pw, kHardcoded},
        // A value another detector knows is reported by that one only.
        {"GITHUB_TOKEN=" + kGithub, {"content.provider_credential"}},
        // Placeholders, references and other words stay readable.
        {"DB_PASSWORD=changeme", kNone},
        {"DB_PASSWORD=${DB_PASSWORD}", kNone},
        {"DB_PASSWORD=$(cat /run/secrets/db)", kNone},
        {"DB_PASSWORD=", kNone},
        {"DB_PASSWORD=<your password>", kNone},
        {"password: " + pw, kNone},  // ':' is not an environment file's assignment
        {"tokens=abc12345", kNone},
        {"app/settings.py:12:TOKEN_TTL = 30", kNone},
        {"src/auth.py:40:def check_password(pw):", kNone},
        {"Token expires in 5 minutes", kNone},
        {"--- a/app/settings.py", kNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blocked_by(c.text), c.ids) << c.text;
    // Positions count in the whole line.
    EXPECT_EQ(first_preview("app/settings.py:12:DB_PASSWORD=" + pw), "app/settings.py:12:DB_PASSWORD=" + M);
    // Elsewhere a prefix stays part of the line, and unquoted values count
    // only in configuration files.
    const SafeGuardResult other = scan_content(DetectorSet{}, "src/app.py", "+DB_PASSWORD=\"" + pw + "\"\nTOKEN=" + pw);
    EXPECT_TRUE(other.findings.empty());
    EXPECT_EQ(terminal_line_start("a/b.py:7:x"), 9u);
    EXPECT_EQ(terminal_line_start("a/b.py:x:y"), 0u);
}

TEST(SafeGuardTerminal, KeyBlockPiecesBlockOnTheirOwn) {
    const std::string frag = "content.private_key_fragment";
    auto body = [](std::uint32_t seed) { return random_text(64, kBase64, seed); };
    const std::string rsa_first = "MIIEpAIBAAKCAQEA" + random_text(48, kBase64, 51);
    const struct {
        const char* what;
        std::string text;
        Ids ids;
    } cases[] = {
        {"the closing line", body(1) + "\n-----END RSA PRIVATE KEY-----\n", {frag}},
        {"a closing line of any label", "-----END PGP PRIVATE KEY BLOCK-----", {frag}},
        {"a closing line after grep -n", "key.pem:27:-----END OPENSSH PRIVATE KEY-----", {frag}},
        {"the first body line of an RSA key", rsa_first + "\n", {frag}},
        {"the first body line of an OpenSSH key",
         "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n",
         {frag}},
        {"three body lines", body(2) + "\n" + body(3) + "\n" + body(4) + "\n", {frag}},
        {"a whole block: its opening only",
         "-----BEGIN RSA PRIVATE KEY-----\n" + rsa_first + "\n" + body(5) + "\n" + body(6) + "\n" + body(7) +
             "\n-----END RSA PRIVATE KEY-----\n",
         {"content.private_key_pem"}},
        {"two body lines", body(8) + "\n" + body(9) + "\n", kNone},
        {"a certificate",
         "-----BEGIN CERTIFICATE-----\n" + body(10) + "\n" + body(11) + "\n" + body(12) +
             "\n-----END CERTIFICATE-----\n",
         kNone},
        {"a certificate's closing line", "-----END CERTIFICATE-----\n", kNone},
        {"the closing line quoted in code", "pem = pem.replace(\"-----END RSA PRIVATE KEY-----\", \"\")", kNone},
        {"a line of 76 (base64's own width)",
         random_text(76, kBase64, 13) + "\n" + random_text(76, kBase64, 14) + "\n" + random_text(76, kBase64, 15) +
             "\n",
         kNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blocked_by(c.text), c.ids) << c.what;
    // Terminal text only: a file's review is as before.
    EXPECT_TRUE(scan_content(DetectorSet{}, "key.txt", "-----END RSA PRIVATE KEY-----").findings.empty());
}

TEST(SafeGuardTerminal, SplitSecrets) {
    const std::string head = kKeyId.substr(0, 11), tail = kKeyId.substr(11);
    const std::string opening = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
    // The piece reviewed with what came before it: the first line of the
    // selected text after a neighbour's tail, or all of it inside a key.
    const struct {
        const char* what;
        std::string before;
        bool before_counts;
        std::string text;  // what is selected
        Ids ids;
    } cases[] = {
        {"a key id split between two events", "id " + head, false, tail + " done\n", {"content.cloud_access_key"}},
        {"an assignment split after its operator", "DB_PASSWORD = ", false, "\"hunter2horse\"\n", kHardcoded},
        {"pieces that stay harmless together", "id AKIAQ2W3", false, "E4R5 done\n", kNone},
        {"a secret of the event before, not selected", "key " + kGithub, false, " ok\n", kNone},
        {"inside a key block opened before", opening + "\n", true, "c2gtZWQyNTUxOQ==\n", {"content.private_key_block"}},
    };
    for (const auto& c : cases) {
        ReviewContext context;
        context.before = c.before;
        context.before_counts = c.before_counts;
        context.text = std::string_view(c.text);
        if (!c.before_counts) context.text = context.text.substr(0, c.text.find('\n'));
        EXPECT_EQ(blocked_by(c.text, {context}), c.ids) << c.what;
    }
    // A split value found in the text already is not listed twice.
    ReviewContext again;
    again.before = "id ";
    again.text = kKeyId;
    EXPECT_EQ(blocked_by(kKeyId + "\n", {again}), (Ids{"content.cloud_access_key"}));
    // Blocks followed through output: the opening still open after a
    // piece, or none once it closed.
    EXPECT_EQ(armoured_block_open_after("x\n-----BEGIN RSA PRIVATE KEY-----\nMIIE", ""),
              "-----BEGIN RSA PRIVATE KEY-----");
    EXPECT_EQ(armoured_block_open_after("abc\n", "-----BEGIN EC PRIVATE KEY-----"), "-----BEGIN EC PRIVATE KEY-----");
    EXPECT_EQ(armoured_block_open_after("-----END EC PRIVATE KEY-----\n", "-----BEGIN EC PRIVATE KEY-----"), "");
    EXPECT_EQ(armoured_block_open_after("-----BEGIN CERTIFICATE-----\n", ""), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(armoured_block_open_after("Proc-Type: 4,ENCRYPTED\n\nMIIE+/=\n", "-----BEGIN RSA PRIVATE KEY-----"),
              "-----BEGIN RSA PRIVATE KEY-----");
    // Output that no block holds ends it; a boundary quoted in code opens none.
    EXPECT_EQ(armoured_block_open_after("$ ls -la\n", "-----BEGIN RSA PRIVATE KEY-----"), "");
    EXPECT_EQ(armoured_block_open_after("src/x.py:10:  if l == \"-----BEGIN RSA PRIVATE KEY-----\":\n", ""), "");
    EXPECT_EQ(armoured_block_open_after("key.pem:1:-----BEGIN EC PRIVATE KEY-----", ""),
              "-----BEGIN EC PRIVATE KEY-----");
    EXPECT_TRUE(is_private_key_opening("-----BEGIN PGP PRIVATE KEY BLOCK-----"));
    EXPECT_FALSE(is_private_key_opening("-----BEGIN CERTIFICATE-----"));
}
