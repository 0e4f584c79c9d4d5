// The built sidecar through real pipes: the Broker driver starts it with
// the secret channel inherited by handle number, and the stand-in `op`
// beside it answers as the real program would.
#include <gtest/gtest.h>

#include <algorithm>

#include "tarvik/platform/clock.h"
#include "tarvik/platform/handle_file.h"
#include "tarvik/platform/std_streams.h"
#include "tests/sidecar/op_folder.h"
#include "tools/sidecar_driver.h"

using namespace tarvikapp;
using tarvikapp::testing::OpFolder;
using tarvikapp::tools::SidecarOptions;
using tarvikapp::tools::SidecarSession;

namespace {

const std::string kToken = "ops_TOKEN-1234";
const std::string kDesktop =
    R"("context":{"connection_config":{"auth_method":"desktop-app","account":"acme.example.com"}})";
const std::string kService = R"("context":{"connection_config":{"auth_method":"service-account"}})";

SidecarOptions options_for(const OpFolder& op) {
    SidecarOptions o;
    o.program = op.sidecar();
    o.env = {{"TARVIK_OP_STANDIN_DATA", op.data_file().string()},
             {"TARVIK_OP_STANDIN_LOG", op.log_file().string()},
             {"OP_SERVICE_ACCOUNT_TOKEN", "broker-token"},
             {"OP_CONNECT_HOST", "http://connect.invalid"},
             {"OP_CONFIG_DIR", "/elsewhere"},
             {"OP_SESSION_acme", "session"},
             {"OP_BIOMETRIC_UNLOCK_ENABLED", "true"},
             {"TARVIK_SECRET_EXTRA", "ours"}};
    return o;
}

std::string provide(std::size_t n) {
    return R"({"type":"broker.credential.provide","request_id":"c1","credential_id":"onepassword-service-account","byte_count":)" +
           std::to_string(n) + "}";
}

std::string resolve(const std::string& ref, const std::string& context) {
    return R"({"type":"broker.secret.resolve","request_id":"ab","capability":"secrets.resolve.field","reference":")" +
           ref + "\"," + context + "}";
}

std::string code_of(const std::optional<std::string>& line) {
    return line ? parse_json(*line).get("error").get("code").as_string() : "(no reply)";
}

}  // namespace

TEST(SidecarProcess, ConversationThroughInheritedPipes) {
    OpFolder op;
    SidecarSession s;
    ASSERT_TRUE(s.start(options_for(op))) << s.start_failure();
    std::vector<std::string> replies;
    auto ask = [&](const std::string& line) {
        EXPECT_TRUE(s.send(line));
        auto r = s.reply();
        replies.push_back(r.value_or(""));
        return r.value_or("");
    };
    EXPECT_EQ(parse_json(ask(R"({"type":"initialize"})")).get("capabilities").size(), 8u);
    EXPECT_EQ(
        ask(R"({"type":"invoke","invocation_id":"1","capability":"discover.vaults",)" + kDesktop + "}").substr(0, 120),
        R"({"invocation_id":"1","output":{"vaults":[{"active_item_count":2,"id":"v1","title":"Private","vault_type":"personal"},{"d)");
    EXPECT_NE(replies.back().find(R"("title":"Ops \u003c\u0026\u003e Team")"), std::string::npos);
    EXPECT_EQ(ask(R"({"type":"invoke","invocation_id":"2","capability":"discover.fields.metadata",)"
                  R"("arguments":{"vault_id":"v1","item_id":"i1"},)" +
                  kDesktop + "}"),
              R"({"invocation_id":"2","output":{"fields":[)"
              R"({"field_type":"Text","id":"username","reference":"op://v1/i1/username","title":"username"},)"
              R"({"field_type":"Concealed","id":"password","reference":"op://v1/i1/password","title":"password"},)"
              R"({"id":"notes","reference":"op://v1/i1/notes","title":"notes"},)"
              R"({"field_type":"Text","id":"blank","reference":"op://v1/i1/blank","title":"blank"}]},)"
              R"("status":"success","type":"result"})");

    // The token arrives over the channel in two pieces, after its announcement.
    ASSERT_TRUE(s.send(provide(kToken.size())));
    ASSERT_TRUE(s.send_secret(kToken.substr(0, 5)));
    ASSERT_TRUE(s.send_secret(kToken.substr(5)));
    replies.push_back(s.reply().value_or(""));
    EXPECT_EQ(replies.back(), R"({"request_id":"c1","type":"broker.credential.accepted"})");

    EXPECT_EQ(ask(resolve("op://v1/i1/password", kService)),
              R"({"delivered":true,"request_id":"ab","type":"broker.secret.resolved"})");
    const auto frame = s.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header, std::string("TRVS\x01\x00\x00\x00\x02\x00\x00\x00\x0e\x00\x00\x00", 16));
    EXPECT_EQ(frame->id, "ab");
    EXPECT_EQ(frame->value, "VALUE-<s3cr&t>");

    // The cached client serves the next call without a new token; an empty
    // value is still a frame.
    EXPECT_EQ(parse_json(ask(resolve("op://v1/i1/blank", kService))).get("delivered").as_bool(false), true);
    const auto empty = s.frame();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->header.substr(12), std::string(4, '\0'));
    EXPECT_EQ(empty->value, "");

    // Once a desktop-app client is cached, service-account calls need a new token.
    ask(R"({"type":"invoke","invocation_id":"3","capability":"health.connection",)" + kDesktop + "}");
    EXPECT_EQ(parse_json(replies.back()).get("output").get("status").as_string(), "ready");
    const std::size_t runs_before = op.runs().size();
    EXPECT_EQ(code_of(ask(resolve("op://v1/i1/password", kService))), "ONEPASSWORD_REQUEST_FAILED");
    EXPECT_EQ(op.runs().size(), runs_before);

    EXPECT_EQ(code_of(ask(R"({"type":"invoke","invocation_id":"4","capability":"secrets.resolve.reference",)" +
                          kDesktop + "}")),
              "PLUGIN_BROKER_INTERNAL_REQUIRED");

    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(s.error_output(), "");
    EXPECT_EQ(s.secret_bytes().size(), 16u + 2 + 14 + 16 + 2);  // nothing but the two frames

    for (const auto& r : replies)
        EXPECT_EQ(r.find("VALUE-"), std::string::npos) << r;
    for (const auto& run : op.runs()) {
        const std::string text = dump(run.get("args"));
        EXPECT_EQ(text.find(kToken), std::string::npos);
        EXPECT_EQ(text.find("--reveal"), std::string::npos);
        // `op` sees none of the sidecar's OP_* and TARVIK_SECRET_* variables
        // (the channel numbers included), only the token set on purpose.
        const bool has_account = text.find("--account=acme.example.com") != std::string::npos;
        EXPECT_EQ(dump(run.get("env")), has_account ? R"(["TARVIK_OP_STANDIN_DATA"])"
                                                    : R"(["OP_SERVICE_ACCOUNT_TOKEN","TARVIK_OP_STANDIN_DATA"])")
            << text;
    }
}

TEST(SidecarProcess, AbsentOrBogusChannelHandles) {
    OpFolder op;
    struct Case {
        std::optional<std::string> in, out;
        const char* provide_code;
        const char* resolve_code;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED", "ONEPASSWORD_SECRET_CHANNEL_REQUIRED"},
        {"", "", "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED", "ONEPASSWORD_SECRET_CHANNEL_REQUIRED"},
        {"0", "0", "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED", "ONEPASSWORD_SECRET_CHANNEL_REQUIRED"},
        {"18446744073709551615", "abc", "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED",
         "ONEPASSWORD_SECRET_CHANNEL_REQUIRED"},
        // A number that names nothing open: the channel is there but fails.
        {"9999996", "9999992", "ONEPASSWORD_CREDENTIAL_READ_FAILED", "ONEPASSWORD_SECRET_CHANNEL_FAILED"},
        // One end for both directions is no channel.
        {"9999996", "9999996", "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED", "ONEPASSWORD_SECRET_CHANNEL_REQUIRED"},
    };
    for (const auto& c : cases) {
        SidecarOptions o = options_for(op);
        o.secret_in = o.secret_out = false;
        o.input_variable = c.in;
        o.output_variable = c.out;
        SidecarSession s;
        ASSERT_TRUE(s.start(o)) << s.start_failure() << " for " << c.in.value_or("(unset)");
        s.send(provide(4));
        EXPECT_EQ(code_of(s.reply()), c.provide_code) << c.in.value_or("(unset)");
        s.send(resolve("op://v1/i1/password", kDesktop));
        EXPECT_EQ(code_of(s.reply()), c.resolve_code) << c.out.value_or("(unset)");
        EXPECT_EQ(s.finish(), 0);
    }
    // Only the bogus-number case got far enough to run op.
    EXPECT_EQ(op.runs().size(), 1u);
}

// Channel numbers 0 to 2 are the standard streams on POSIX: a frame sent
// there would reach the Broker's reply reader (or its log) as text. On
// Windows the standard handles have other values (a test process cannot
// learn its child's); there 1 and 2 name nothing and fail as such, but
// given together they are one (null) handle for both directions, and the
// unit test covers the real standard handle values.
TEST(SidecarProcess, StandardStreamNumbersAreNoChannel) {
    OpFolder op;
    const auto standard = platform::standard_stream_numbers();
    auto is_standard = [&](std::uint64_t v) {
        return std::any_of(standard.begin(), standard.end(),
                           [v](std::uint64_t s) { return platform::same_handle(v, s); });
    };
    auto no_channel = [&](const char* n, const char* other) {
        const std::uint64_t v = std::stoull(n), w = std::stoull(other);
        return v == 0 || is_standard(v) || (w != 0 && !is_standard(w) && platform::same_handle(v, w));
    };
    const std::pair<const char*, const char*> pairs[] = {{"0", "1"}, {"1", "2"}, {"2", "0"}};
    for (const auto& [in, out] : pairs) {
        SidecarOptions o = options_for(op);
        o.secret_in = o.secret_out = false;
        o.input_variable = in;
        o.output_variable = out;
        SidecarSession s;
        ASSERT_TRUE(s.start(o)) << s.start_failure();
        // Were standard input the channel, the next control line would be
        // eaten as token bytes; were standard output, a frame would come
        // before the reply.
        s.send(provide(4));
        s.send(resolve("op://v1/i1/password", kDesktop));
        EXPECT_EQ(code_of(s.reply()), no_channel(in, out) ? "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED"
                                                          : "ONEPASSWORD_CREDENTIAL_READ_FAILED")
            << in;
        EXPECT_EQ(code_of(s.reply()),
                  no_channel(out, in) ? "ONEPASSWORD_SECRET_CHANNEL_REQUIRED" : "ONEPASSWORD_SECRET_CHANNEL_FAILED")
            << out;
        EXPECT_EQ(s.finish(), 0);
        EXPECT_EQ(s.error_output(), "");
    }
}

// The inbound pipe's end named a second time for the outbound direction.
// Where the system takes both numbers for one handle (Windows ignores a
// value's two tag bits and everything above its low 32), that is one end
// for both directions and neither is used; a frame written there would go
// into the token pipe. Where they are two descriptors, the inbound end
// works and the other number names nothing.
TEST(SidecarProcess, OneEndUnderTwoNamesIsNoChannel) {
    OpFolder op;
    for (const std::uint64_t plus : std::vector<std::uint64_t>{1, 2, 3, std::uint64_t{1} << 32}) {
        SidecarOptions o = options_for(op);
        o.secret_out = false;
        o.output_names_input_plus = plus;
        SidecarSession s;
        ASSERT_TRUE(s.start(o)) << s.start_failure();
        const bool one_end = platform::same_handle(0x40, 0x40 + plus);
        s.close_secret_input();
        s.send(provide(4));
        EXPECT_EQ(code_of(s.reply()),
                  one_end ? "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED" : "ONEPASSWORD_CREDENTIAL_READ_FAILED")
            << plus;
        s.send(resolve("op://v1/i1/password", kDesktop));
        EXPECT_EQ(code_of(s.reply()),
                  one_end ? "ONEPASSWORD_SECRET_CHANNEL_REQUIRED" : "ONEPASSWORD_SECRET_CHANNEL_FAILED")
            << plus;
        EXPECT_EQ(s.finish(), 0);
        EXPECT_EQ(s.error_output(), "");
    }
}

TEST(SidecarProcess, ShortTokenAndStreamEnds) {
    OpFolder op;
    SidecarSession s;
    ASSERT_TRUE(s.start(options_for(op))) << s.start_failure();
    s.send(provide(40));
    s.send_secret(std::string(39, 't'));
    s.close_secret_input();
    EXPECT_EQ(code_of(s.reply()), "ONEPASSWORD_CREDENTIAL_READ_FAILED");
    // Still serving: the next line is answered.
    s.send(R"({"type":"shutdown"})");
    s.send("{\"type\":\"x\",\"invocation_id\":\"7\"}\r");
    EXPECT_EQ(
        s.reply(),
        R"({"error":{"category":"validation","code":"PLUGIN_PROTOCOL_UNSUPPORTED","message":"Unsupported control message.","recoverable":true},"invocation_id":"7","request_id":"7","type":"error"})");
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(s.error_output(), "");
}

TEST(SidecarProcess, LineLimitStopsTheProcess) {
    OpFolder op;
    for (const std::size_t n : {std::size_t(1048575), std::size_t(1048576)}) {
        SidecarSession s;
        ASSERT_TRUE(s.start(options_for(op))) << s.start_failure();
        s.send_raw(std::string(n, 'x') + "\n");
        s.send(R"({"type":"initialize"})");
        const auto first = s.reply();
        if (n == 1048575) {
            EXPECT_EQ(code_of(first), "PLUGIN_PROTOCOL_INVALID");
            EXPECT_TRUE(s.reply());
            EXPECT_EQ(s.finish(), 0);
            EXPECT_EQ(s.error_output(), "");
        } else {
            EXPECT_FALSE(first);
            EXPECT_EQ(s.finish(), 1);
            EXPECT_EQ(s.error_output(), "1Password sidecar stopped\n");
        }
    }
}

// `op` programs that misbehave, through the real sidecar: one that leaves a
// helper holding its pipes is answered as soon as it exits (and the next
// control line right after), one that floods is ended at the read limit.
TEST(SidecarProcess, MisbehavingOpDoesNotHoldUpTheSidecar) {
    OpFolder op;
    JsonValue data = parse_json(tarvikapp::testing::kOpData);
    data.set("misbehave").set("vault list") = "helper";
    data.set("misbehave").set("read") = "flood";
    data.set("misbehave").set("item list") = "flood";
    op.write_data(dump(data));
    SidecarSession s;
    ASSERT_TRUE(s.start(options_for(op))) << s.start_failure();
    const std::uint64_t start = platform::monotonic_ms();
    s.send(R"({"type":"invoke","invocation_id":"1","capability":"discover.vaults",)" + kDesktop + "}");
    s.send(R"({"type":"initialize"})");
    EXPECT_EQ(parse_json(s.reply().value_or("")).get("status").as_string(), "success");
    EXPECT_EQ(parse_json(s.reply().value_or("")).get("type").as_string(), "ready");
    EXPECT_LT(platform::monotonic_ms() - start, 20000u);

    s.send(resolve("op://v1/i1/password", kDesktop));
    EXPECT_EQ(code_of(s.reply()), "ONEPASSWORD_SECRET_TOO_LARGE");
    s.send(R"({"type":"invoke","invocation_id":"2","capability":"discover.items.metadata",)"
           R"("arguments":{"vault_id":"v1"},)" +
           kDesktop + "}");
    EXPECT_EQ(code_of(s.reply()), "ONEPASSWORD_REQUEST_FAILED");
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(s.secret_bytes(), "");
}
