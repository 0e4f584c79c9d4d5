// Decoding control lines and encoding replies, byte for byte.
#include <gtest/gtest.h>

#include "plugins/com.tarvik.1password/control_messages.h"
#include "plugins/com.tarvik.1password/secret_channel.h"
#include "tarvik/platform/handle_file.h"
#include "tarvik/platform/std_streams.h"

using namespace tarvikapp;
using namespace tarvikapp::sidecar;

// Names are matched without regard to case at every level shown: "TYPE" at the top, "CONTEXT"
// below it, "AUTH_METHOD" inside the connection settings. "extra" and "other" are unknown at their
// levels and are passed over, whatever shape their values have.
TEST(SidecarDecode, MembersMatchInAnyCaseAndUnknownOnesAreIgnored) {
    const auto r = decodeRequest(
        R"({"TYPE":"invoke","Request_Id":"r","invocation_ID":"i","capability":"c","reference":"op://a/b/c",)"
        R"("credential_id":"x","Byte_Count":40,"extra":[1,{"y":2}],"arguments":{"vault_id":"v"},)"
        R"("CONTEXT":{"Connection_Config":{"AUTH_METHOD":"desktop-app","Account":"acme"},"other":1}})");
    // An empty result has to stop the test here, because the lines below dereference r.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, "invoke");
    EXPECT_EQ(r->request_id, "r");
    EXPECT_EQ(r->invocation_id, "i");
    EXPECT_EQ(r->capability, "c");
    EXPECT_EQ(r->reference, "op://a/b/c");
    EXPECT_EQ(r->credential_id, "x");
    EXPECT_EQ(r->byte_count, 40);
    // The arguments stay a JSON value instead of being spread into fields, so their whole text is
    // compared.
    EXPECT_EQ(dump(r->arguments), R"({"vault_id":"v"})");
    EXPECT_EQ(r->connection.auth_method, "desktop-app");
    EXPECT_EQ(r->connection.account, "acme");
}

// The exact spelling stands between the two others on purpose. Taking the first match would give
// "health" and taking the last would give "cancel", so only a real preference for the exact name
// yields "initialize".
TEST(SidecarDecode, ExactNameWinsOverOtherCase) {
    const auto r = decodeRequest(R"({"Type":"health","type":"initialize","TYPE":"cancel"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, "initialize");
}

// One member of the wrong type, at any depth tried here, costs the whole line; decodeRequest does
// not hand back the members that were good.
TEST(SidecarDecode, WrongTypesAndNonMessagesSpoilTheLine) {
    // A byte count must be written as a plain integer: 1e3 is refused although it equals 1000, and
    // 9223372036854775808 is one more than INT64_MAX. In the last row the exact name holds a good
    // number, yet the text under "Byte_Count" still spoils the line, so the members that lose to
    // an exact name are type-checked too.
    const char* bad[] = {
        "",
        "   ",
        "not json",
        R"(["type","initialize"])",
        R"("initialize")",
        R"({"type":"initialize")",
        R"({"type":7})",
        R"({"type":"x","byte_count":"40"})",
        R"({"type":"x","byte_count":1.5})",
        R"({"type":"x","byte_count":1e3})",
        R"({"type":"x","byte_count":9223372036854775808})",
        R"({"type":"x","byte_count":true})",
        R"({"type":"x","request_id":1})",
        R"({"type":"x","context":"desktop-app"})",
        R"({"type":"x","context":{"connection_config":[]}})",
        R"({"type":"x","context":{"connection_config":{"account":5}}})",
        R"({"type":"x","CONTEXT":{"CONNECTION_CONFIG":{"Auth_Method":false}}})",
        R"({"type":"x","Byte_Count":"1","byte_count":1})",
    };
    for (const char* line : bad)
        EXPECT_FALSE(decodeRequest(line)) << line;
}

// A null is treated like a member that was left out: text stays empty, arguments stay null and the
// context keeps its defaults. Both ends of the signed 64-bit range are still valid byte counts.
TEST(SidecarDecode, NullsAndRangeEdgesAreAccepted) {
    auto r = decodeRequest(R"({"type":null,"byte_count":-9223372036854775808,"context":null,"arguments":null})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, "");
    EXPECT_EQ(r->byte_count, INT64_MIN);
    EXPECT_TRUE(r->arguments.is_null());
    // Here arguments is missing, not null, and reads the same. A null connection_config passes,
    // while the empty array in the test above does not.
    r = decodeRequest(R"({"byte_count":9223372036854775807,"context":{"connection_config":null}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->byte_count, INT64_MAX);
    EXPECT_TRUE(r->arguments.is_null());
    EXPECT_TRUE(decodeRequest("null"));  // an empty message: answered as unsupported
}

// The byte FF cannot occur in UTF-8. It becomes U+FFFD, the three bytes EF BF BD, and the line is
// decoded instead of refused.
TEST(SidecarDecode, InvalidUtf8BecomesReplacementCharacter) {
    const auto r = decodeRequest("{\"type\":\"x\",\"invocation_id\":\"a\xff\"}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->invocation_id, "a\xef\xbf\xbd");
}

TEST(SidecarEncode, RepliesAreCompactSortedAndEscapeMarkup) {
    JsonValue reply = JsonValue::object();
    reply.set("type") = "result";
    reply.set("b") = "<a href=\"x\">&amp;</a>\n";
    reply.set("a") = JsonValue::array();
    EXPECT_EQ(
        encodeReply(reply),
        "{\"a\":[],\"b\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\\n\",\"type\":\"result\"}\n");
}

// Each text holds only what differs between codes; the loop below adds the part they share. The
// comparison covers whole lines, so a changed word, order or category shows up here.
TEST(SidecarEncode, ErrorObjectsHaveTheirExactText) {
    struct Case {
        ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {ErrorCode::ProtocolInvalid,
         R"("category":"validation","code":"PLUGIN_PROTOCOL_INVALID","message":"Invalid control message.")"},
        {ErrorCode::ProtocolUnsupported,
         R"("category":"validation","code":"PLUGIN_PROTOCOL_UNSUPPORTED","message":"Unsupported control message.")"},
        {ErrorCode::BrokerInternalRequired,
         R"("category":"authorization","code":"PLUGIN_BROKER_INTERNAL_REQUIRED","message":"This capability is available only to the Broker.")"},
        {ErrorCode::CapabilityUnknown,
         R"("category":"validation","code":"PLUGIN_CAPABILITY_UNKNOWN","message":"Unknown capability.")"},
        {ErrorCode::RequestFailed,
         R"("category":"provider","code":"ONEPASSWORD_REQUEST_FAILED","message":"1Password could not complete the request.")"},
        {ErrorCode::SecretChannelRequired,
         R"("category":"authorization","code":"ONEPASSWORD_SECRET_CHANNEL_REQUIRED","message":"Secure secret resolution is unavailable.")"},
        {ErrorCode::SecretTooLarge,
         R"("category":"validation","code":"ONEPASSWORD_SECRET_TOO_LARGE","message":"Resolved value exceeds the secure channel limit.")"},
        {ErrorCode::SecretChannelFailed,
         R"("category":"runtime","code":"ONEPASSWORD_SECRET_CHANNEL_FAILED","message":"Could not deliver the resolved value.")"},
        {ErrorCode::CredentialChannelRequired,
         R"("category":"authentication","code":"ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED","message":"Secure credential channel is unavailable.")"},
        {ErrorCode::CredentialReadFailed,
         R"("category":"authentication","code":"ONEPASSWORD_CREDENTIAL_READ_FAILED","message":"Could not receive the credential.")"},
    };
    // errorReply is given one id and writes it as both invocation_id and request_id. Every code in
    // the table is marked recoverable.
    for (const auto& c : cases)
        EXPECT_EQ(encodeReply(errorReply("7", c.code)),
                  std::string("{\"error\":{") + c.text +
                      ",\"recoverable\":true},\"invocation_id\":\"7\",\"request_id\":\"7\",\"type\":\"error\"}\n");
}

// Only decimal digits are taken, with leading zeros allowed, so "007" is 7. Zero and
// 18446744073709551615 are refused, being the null and invalid handle values on Windows; one less
// than the latter is the largest number accepted. 18446744073709551616 does not fit in 64 bits and
// must not wrap round to 0.
TEST(SidecarChannel, HandleNumbers) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> number;
    } cases[] = {
        {"", std::nullopt},
        {"0", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5x", std::nullopt},
        {"0x10", std::nullopt},
        {"5", 5},
        {"007", 7},
        {"18446744073709551614", 18446744073709551614ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channelHandleNumber(c.text), c.number) << c.text;
}

// A number naming one of our standard streams, or both directions at
// once, is no channel: frames would land on a logged stream.
TEST(SidecarChannel, StandardStreamsAndSharedNumbersAreNoChannel) {
    using N = std::optional<std::uint64_t>;
    // Both lists are fixed examples, so the rows mean the same on every platform. The Windows ones
    // are 56, 60 and 64 in decimal, which is how the rows write them.
    const std::vector<std::uint64_t> posix{0, 1, 2}, windows{0x38, 0x3c, 0x40};
    // A clash with a standard stream drops only the direction that clashes: "5" and "1" leave 5
    // for input. Two equal numbers drop both, and they are compared as numbers, so "7" and "007"
    // are equal. Only the list passed in counts as standard, which is why 2 is accepted beside the
    // Windows list.
    const struct {
        const char* in;
        const char* out;
        const std::vector<std::uint64_t>& standard;
        N want_in, want_out;
    } cases[] = {
        {"5", "10", posix, 5, 10},
        {"1", "10", posix, std::nullopt, 10},
        {"5", "1", posix, 5, std::nullopt},
        {"5", "2", posix, 5, std::nullopt},
        {"01", "0", posix, std::nullopt, std::nullopt},
        {"7", "7", posix, std::nullopt, std::nullopt},
        {"7", "007", posix, std::nullopt, std::nullopt},
        {"60", "64", windows, std::nullopt, std::nullopt},
        {"2", "56", windows, 2, std::nullopt},
        {"", "9", posix, std::nullopt, 9},
    };
    for (const auto& c : cases) {
        const channelNumbers n = channelHandleNumbers(c.in, c.out, c.standard);
        EXPECT_EQ(n.in, c.want_in) << c.in << " " << c.out;
        EXPECT_EQ(n.out, c.want_out) << c.in << " " << c.out;
    }
}

// Windows looks a handle value up without its two tag bits and above its
// low 32 bits, so each standard handle goes by other numbers too (standard
// output at 60 is also 61, 62 and 63), and two such numbers are one end
// for both directions. Every name is refused. POSIX descriptor numbers are
// names of their own.
TEST(SidecarChannel, EveryNameOfOneEndCounts) {
    const std::vector<std::uint64_t> windows{0x38, 0x3c, 0x40};
    // 60 and 61 differ only in a tag bit, so this asks whether the platform gives one handle
    // several numbers. Where it does not, neighbours of a standard number must stay usable; 3
    // would be another name of 0 if the low bits were ignored.
    if (!platform::same_handle(0x3c, 0x3d)) {
        const channelNumbers n = channelHandleNumbers("61", "62", windows);
        EXPECT_EQ(n.in, 61u);
        EXPECT_EQ(n.out, 62u);
        EXPECT_TRUE(channelHandleNumbers("3", "4", {0, 1, 2}).in);
        GTEST_SKIP() << "descriptor numbers have no other names here";
    }
    // For a standard handle of 60 the aliases are 61, 62, 63, 4294967356 and 1095216660543, the
    // last with both the tag bits and the high half changed. Each is tried in both directions.
    for (const std::uint64_t s : platform::standard_stream_numbers()) {
        for (const std::uint64_t alias : std::vector<std::uint64_t>{s | 1, s | 2, s | 3, s + (std::uint64_t{1} << 32),
                                                                    s + (std::uint64_t{0xFF} << 32) + 3}) {
            const std::string text = std::to_string(alias);
            EXPECT_FALSE(channelHandleNumbers(text, "100", {s}).in) << s << " " << alias;
            EXPECT_FALSE(channelHandleNumbers("100", text, {s}).out) << s << " " << alias;
        }
    }
    // Fixed numbers repeat the check without depending on the handles this process happens to
    // have. As an input number the alias is refused too, and the 100 on the other side must
    // survive.
    for (const char* out : {"61", "62", "63"}) {
        EXPECT_FALSE(channelHandleNumbers("100", out, windows).out) << out;
        EXPECT_EQ(channelHandleNumbers(out, "100", windows).out, 100u) << out;
    }
    // 100 and 101 differ only in tag bits, and 4294967398 is 102 plus 2 to the power 32. Each pair
    // is therefore one end named twice, and neither direction may keep it.
    for (const auto& [in, out] :
         std::vector<std::pair<const char*, const char*>>{{"100", "101"}, {"103", "100"}, {"102", "4294967398"}}) {
        const channelNumbers n = channelHandleNumbers(in, out, windows);
        EXPECT_FALSE(n.in || n.out) << in << " " << out;
    }
    // 104 is the next handle after 100 once the two low bits are ignored, so this is the closest
    // pair that must still count as two ends.
    const channelNumbers apart = channelHandleNumbers("100", "104", windows);
    EXPECT_EQ(apart.in, 100u);
    EXPECT_EQ(apart.out, 104u);
}

// This process's real standard streams, whatever numbers they go by here.
TEST(SidecarChannel, OurOwnStandardStreamsAreNoChannel) {
    const auto standard = platform::standard_stream_numbers();
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(standard.empty());
    for (const std::uint64_t n : standard) {
        const std::string text = std::to_string(n);
        // The other direction needs a number that differs from this one, since equal numbers would
        // lose both directions and the check on numbers.out would fail.
        const channelNumbers numbers = channelHandleNumbers(text, text == "12345" ? "12346" : "12345", standard);
        EXPECT_FALSE(numbers.in) << n;
        EXPECT_TRUE(numbers.out) << n;
        EXPECT_FALSE(channelHandleNumbers("12345", text, standard).out) << n;
    }
}
