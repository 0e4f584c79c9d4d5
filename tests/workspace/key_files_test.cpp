// Private keys kept under names that do not say so: a key block's opening
// boundary line near the start of a file makes it sensitive for reading,
// whatever its name, while other files read as before.
#include <gtest/gtest.h>

#include <string>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/read_file.h"
#include "tests/support/fake_host.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

const std::string kRefused = R"({"error":"file is outside Project Scope or unavailable","ok":false})";
const std::string kBody = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\n";

std::string block(const std::string& label) {
    return "-----BEGIN " + label + "-----\n" + kBody + "-----END " + label + "-----\n";
}

}  // namespace

TEST(KeyFiles, OpeningBoundaryLine) {
    const struct {
        const char* what;
        std::string head;
        bool key;
    } cases[] = {
        {"unqualified label", block("PRIVATE KEY"), true},
        {"RSA", block("RSA PRIVATE KEY"), true},
        {"OPENSSH", block("OPENSSH PRIVATE KEY"), true},
        {"ENCRYPTED", block("ENCRYPTED PRIVATE KEY"), true},
        {"PGP armour", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF...\n", true},
        {"SSH2 export", block("SSH2 ENCRYPTED PRIVATE KEY"), true},
        {"CRLF and a byte order mark", "\xEF\xBB\xBF-----BEGIN EC PRIVATE KEY-----\r\nMHc\r\n", true},
        {"after the attribute lines a key export writes",
         "Bag Attributes\n    friendlyName: server\nKey Attributes: <No Attributes>\n" + block("PRIVATE KEY"), true},
        {"indented", "    -----BEGIN RSA PRIVATE KEY-----\n", true},
        {"the boundary alone", "-----BEGIN DSA PRIVATE KEY-----", true},
        {"just inside the opening", std::string(4000, '#') + "\n" + block("PRIVATE KEY"), true},
        {"past the opening", std::string(4096, '#') + "\n" + block("PRIVATE KEY"), false},
        {"a certificate", block("CERTIFICATE"), false},
        {"a public key", block("PUBLIC KEY"), false},
        {"PGP public armour", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n", false},
        {"PGP signature", "-----BEGIN PGP SIGNATURE-----\n", false},
        {"the boundary quoted in code", "key = \"-----BEGIN RSA PRIVATE KEY-----\"\n", false},
        {"no closing dashes", "-----BEGIN RSA PRIVATE KEY\n", false},
        {"the closing boundary only", "-----END RSA PRIVATE KEY-----\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opens_private_key_block(c.head), c.key) << c.what;
}

TEST(KeyFiles, ReadRefusesKeysByNameAndByContent) {
    FakeHost files;
    const std::string key = block("OPENSSH PRIVATE KEY");
    const struct {
        const char* name;
        std::string bytes;
        bool refused;
    } cases[] = {
        {".ssh/id_ed25519", "anything\n", true},
        {".ssh/id_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI user@host\n", false},
        {".netrc", "machine example.org login u password p\n", true},
        {"deploy/backup.txt", key, true},
        {"notes/README", "Bag Attributes\n" + key, true},
        {"release.asc", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF\n", true},
        {"release-public.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBF\n", false},
        {"docs/keys.md", "How to make a key:\n\n    ssh-keygen -t ed25519\n", false},
        {"late.txt", std::string(5000, 'x') + "\n" + key, false},
    };
    for (const auto& c : cases)
        files.add_file(memory_path(std::string("w/") + c.name), c.bytes);
    WorkspaceContext context;
    context.scope = {memory_path_text("w")};
    context.host = &files;
    for (const auto& c : cases) {
        // Lines after the opening do not make a key readable.
        for (std::int32_t start : {1, 3}) {
            const JsonValue r = read_workspace_file(context, c.name, start, 0, 262144);
            if (c.refused) {
                EXPECT_EQ(dump(r), kRefused) << c.name << " from line " << start;
                continue;
            }
            ASSERT_TRUE(r.get("ok").as_bool(false)) << c.name << ": " << dump(r);
            if (start == 1) {
                EXPECT_EQ(r.get("content").as_string(), c.bytes) << c.name;
            }
        }
    }
}
