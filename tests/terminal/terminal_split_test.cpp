// tarvik_terminal over output the recording cut into pieces: each op that
// selects a piece of a secret holds it back, whichever events it selects,
// and what it shows stays as recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/terminal/terminal_tool.h"
#include "tests/policy/key_shapes.h"
#include "tests/terminal/store_fixture.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

std::string code(const JsonValue& result) {
    return result.get("ok").as_bool(false) ? "ok" : result.get("error_code").as_string();
}

std::string at(int second) {
    return R"(,"timestamp":"2030-01-01T00:00:0)" + std::to_string(second) + R"(.000Z")";
}

// JSON text of a transcript event's content.
std::string json(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\x1b')
            out += "\\u001b";
        else
            out += c;
    }
    return out;
}

struct Op {
    const char* what;
    std::string arguments;
    const char* code;
};

void expect_codes(const MemoryStore& s, const std::vector<Op>& ops) {
    for (const Op& op : ops)
        EXPECT_EQ(code(terminal_tool(parse_json(op.arguments), s.context())), op.code) << op.what;
}

}  // namespace

TEST(TerminalSplit, KeyIdAcrossTwoEvents) {
    const std::string id = key_shape("AK", "IA", 16, 61, kUpperDigits);
    const std::string gh = key_shape("gh", "p_", 36, 62);
    MemoryStore s;
    s.session("s", meta("s", "2030-01-01T00:00:00.000Z", false),
              line("command", "aws configure list", at(1)) + line("stdout", "access_key " + id.substr(0, 9), at(2)) +
                  line("stdout", id.substr(9) + " shared\\n", at(3)) + line("stdout", "key " + gh, at(4)) +
                  line("stdout", " (hidden)\\n", at(5)));
    expect_codes(
        s, {
               {"recent: the second half only", R"({"op":"recent","session":"s","limit":3})",
                "SAFE_GUARD_REVIEW_REQUIRED"},
               {"since the second half", R"({"op":"since","session":"s","since":"2030-01-01T00:00:03","limit":1})",
                "SAFE_GUARD_REVIEW_REQUIRED"},
               {"search for the second half", R"({"op":"search","session":"s","query":"shared"})",
                "SAFE_GUARD_REVIEW_REQUIRED"},
               {"last_output: both halves", R"({"op":"last_output","session":"s","limit":3})",
                "SAFE_GUARD_REVIEW_REQUIRED"},
               // The event after a secret is not held back for it.
               {"recent: after the token", R"({"op":"recent","session":"s","limit":1})", "ok"},
               {"the command alone", R"({"op":"last_command","session":"s"})", "ok"},
           });
}

TEST(TerminalSplit, PrivateKeyAcrossSeveralEvents) {
    const std::string body1 = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
    const std::string body2 = random_text(70, kBase64, 63);
    MemoryStore s;
    s.session("s", meta("s", "2030-01-01T00:00:00.000Z", false),
              line("command", "cat deploy_key", at(1)) +
                  line("stdout", json("-----BEGIN OPENSSH PRIVATE KEY-----\n" + body1 + "\n"), at(2)) +
                  line("stdout", json(body2 + "\n"), at(3)) +
                  line("stdout", json("QyNTUxOQAAACBd\n-----END OPENSSH PRIVATE KEY-----\n"), at(4)) +
                  line("command", "ls", at(5)) + line("stdout", json("notes.txt\n"), at(6)));
    expect_codes(
        s,
        {
            {"around the command: the opening", R"({"op":"around","session":"s","query":"cat deploy","limit":2})",
             "SAFE_GUARD_REVIEW_REQUIRED"},
            {"recent: the closing piece", R"({"op":"recent","session":"s","limit":4})", "SAFE_GUARD_REVIEW_REQUIRED"},
            {"since: a body piece alone", R"({"op":"since","session":"s","since":"2030-01-01T00:00:03","limit":1})",
             "SAFE_GUARD_REVIEW_REQUIRED"},
            {"search: a body piece alone", R"({"op":"search","session":"s","query":")" + body2.substr(0, 12) + R"("})",
             "SAFE_GUARD_REVIEW_REQUIRED"},
            {"search: the closing piece", R"({"op":"search","session":"s","query":"QyNTUxOQ"})",
             "SAFE_GUARD_REVIEW_REQUIRED"},
            // After the block closed, output reads again.
            {"recent: the next command", R"({"op":"recent","session":"s","limit":2})", "ok"},
            {"since after the key", R"({"op":"since","session":"s","since":"2030-01-01T00:00:05"})", "ok"},
        });
}

TEST(TerminalSplit, ColouredSecretsAreHeldBackAndShownAsRecorded) {
    const std::string id = key_shape("AK", "IA", 16, 64, kUpperDigits);
    MemoryStore s;
    const std::string coloured =
        "config:3:key=\x1b[01;31m\x1b[K" + id.substr(0, 4) + "\x1b[m\x1b[K" + id.substr(4) + "\n";
    const std::string plain = "\x1b[32mok\x1b[0m 12 passed\n";
    s.session("s", meta("s", "2030-01-01T00:00:00.000Z", false),
              line("command", "grep --color -n key config", at(1)) + line("stdout", json(coloured), at(2)) +
                  line("command", "make test", at(3)) + line("stdout", json(plain), at(4)));
    const JsonValue held =
        terminal_tool(parse_json(R"({"op":"search","session":"s","query":"config:3"})"), s.context());
    ASSERT_EQ(code(held), "SAFE_GUARD_REVIEW_REQUIRED");
    EXPECT_EQ(held.get("findings").at(0).get("detector").as_string(), "content.cloud_access_key");
    EXPECT_EQ(held.get("findings").at(0).get("preview").as_string(),
              "config:3:key="
              "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    const JsonValue shown = terminal_tool(parse_json(R"({"op":"last_output","session":"s"})"), s.context());
    ASSERT_EQ(code(shown), "ok");
    EXPECT_EQ(shown.get("events").at(1).get("content").as_string(), plain);
}

// A certificate's body looks like a key's: a piece of it selected without
// its opening still reads, as the whole certificate does.
TEST(TerminalSplit, CertificateAcrossSeveralEventsReads) {
    std::string body;
    for (std::uint32_t i = 0; i < 4; ++i)
        body += random_text(64, kBase64, 70 + i) + "\n";
    MemoryStore s;
    s.session("s", meta("s", "2030-01-01T00:00:00.000Z", false),
              line("command", "cat server.crt", at(1)) + line("stdout", json("-----BEGIN CERTIFICATE-----\n"), at(2)) +
                  line("stdout", json(body), at(3)) + line("stdout", json("-----END CERTIFICATE-----\n"), at(4)));
    expect_codes(
        s, {
               {"the body alone", R"({"op":"since","session":"s","since":"2030-01-01T00:00:03","limit":1})", "ok"},
               {"the whole certificate", R"({"op":"last_output","session":"s"})", "ok"},
           });
    // The same body with no opening anywhere is taken for a key's.
    MemoryStore bare;
    bare.session("s", meta("s", "2030-01-01T00:00:00.000Z", false), line("stdout", json(body), at(3)));
    expect_codes(bare, {{"a bare body", R"({"op":"recent","session":"s"})", "SAFE_GUARD_REVIEW_REQUIRED"}});
}

// Only boundary lines open a block, and output no block holds ends one:
// what follows a quoted boundary or a key cut off before its end reads.
TEST(TerminalSplit, OutputAfterABlockThatNeverClosedReads) {
    MemoryStore s;
    s.session("s", meta("s", "2030-01-01T00:00:00.000Z", false),
              line("stdout", json("src/pem.py:10:    if l == \"-----BEGIN RSA PRIVATE KEY-----\":\n"), at(1)) +
                  line("stdout", json("-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI"), at(2)) +
                  line("stdout", json("^C\n$ make\n"), at(3)) + line("stdout", json("all targets built\n"), at(4)));
    expect_codes(s, {
                        {"the key's piece", R"({"op":"since","session":"s","since":"2030-01-01T00:00:02","limit":1})",
                         "SAFE_GUARD_REVIEW_REQUIRED"},
                        {"later output", R"({"op":"since","session":"s","since":"2030-01-01T00:00:04"})", "ok"},
                    });
}
