// The worker with in-memory channels and a scripted client: the read loop,
// every message, the secret channel and the client cache.
#include <gtest/gtest.h>

#include <cstring>

#include "core/json_value.h"
#include "plugins/com.tarvik.1password/worker.h"
#include "tarvik/platform/env_limits.h"

using namespace tarvikapp;
using namespace tarvikapp::sidecar;

namespace {

// What the fake clients answer and what they were asked. The test keeps changing it while a client
// sits in the worker's cache, so one cached client can succeed first and fail later.
struct Script {
    bool fail = false;       // every operation fails
    bool too_large = false;  // Resolve finds the value over the limit
    JsonValue vaults = JsonValue::array();
    JsonValue item = JsonValue::object();
    std::string value = "s3cret";
    std::vector<std::string> calls;
};

// Stands in for the 1Password client. It refers to the shared Script but keeps its own copy of the
// token, so the call log shows which client, built with which token, served a request.
class FakeClient : public sdkClient {
public:
    FakeClient(Script& s, std::string token) : s_(s), token_(std::move(token)) {}
    std::optional<JsonValue> Vaults() override { return answer("Vaults", s_.vaults); }
    std::optional<JsonValue> Items(const std::string& vault_id) override {
        return answer("Items " + vault_id, JsonValue::array());
    }
    std::optional<JsonValue> Item(const std::string& v, const std::string& i) override {
        return answer("Item " + v + " " + i, s_.item);
    }
    // Logs the call before deciding the outcome, so a failed resolution still counts as contact
    // with the provider. tooLarge is set on each call, which lets the worker tell an oversized
    // value from a plain failure when both return nullopt.
    std::optional<std::string> Resolve(const std::string& ref, bool& tooLarge) override {
        s_.calls.push_back("Resolve " + ref + " with " + token_);
        tooLarge = s_.too_large;
        if (s_.fail || s_.too_large) return std::nullopt;
        return s_.value;
    }

private:
    // Shared path of the three metadata calls. The entry is logged even when the call fails, and
    // with no token it ends in "with " and nothing after it.
    std::optional<JsonValue> answer(const std::string& call, const JsonValue& v) {
        s_.calls.push_back(call + " with " + token_);
        if (s_.fail) return std::nullopt;
        return v;
    }
    Script& s_;
    std::string token_;
};

// A worker wired to in-memory buffers in place of pipes, with a factory that builds FakeClients.
// The callbacks capture this, so a Harness must stay where it was constructed. w is declared last
// and is therefore destroyed first, while the buffers its callbacks use still exist.
struct Harness {
    std::string out;
    std::string frames;
    bool frames_fail = false;
    std::string secret_in;
    std::size_t secret_pos = 0;
    std::size_t secret_reads = 0;
    Script script;
    std::vector<std::string> built;  // "method/account/token" per client built
    bool refuse_clients = false;
    std::unique_ptr<worker> w;

    // Passing false leaves that callback default-constructed, which is how a test presents a
    // worker that has no credential input or no frame output.
    explicit Harness(bool with_in = true, bool with_out = true) {
        ByteReader in;
        if (with_in)
            in = [this](char* b, std::size_t n) -> std::int64_t {
                // Counts calls, including those that return no bytes, so a test can prove that a
                // refused announcement did not touch the channel.
                ++secret_reads;
                // At most 7 bytes per read: the token must be read in a loop.
                const std::size_t k = std::min({n, secret_in.size() - secret_pos, std::size_t(7)});
                std::copy_n(secret_in.data() + secret_pos, k, b);
                secret_pos += k;
                // Once secret_in is used up this returns 0, as a closed pipe would. The
                // short-token test relies on that to end its read after 39 of 40 bytes.
                return static_cast<std::int64_t>(k);
            };
        ByteWriter fo;
        if (with_out)
            fo = [this](const char* d, std::size_t n) {
                // Refuses before appending, so frames holds accepted bytes and nothing from a
                // failed write.
                if (frames_fail) return false;
                frames.append(d, n);
                return true;
            };
        w = std::make_unique<worker>(
            [this](const char* d, std::size_t n) {
                out.append(d, n);
                return true;
            },
            in, fo,
            [this](const connectionConfig& c, const std::string& token) -> std::shared_ptr<sdkClient> {
                // Recorded before the refusal check, so built lists factory calls, refused ones
                // included. An empty list therefore proves that the worker did not even try to get
                // a client.
                built.push_back(c.auth_method + "/" + c.account + "/" + token);
                if (refuse_clients) return nullptr;
                return std::make_shared<FakeClient>(script, token);
            });
    }

    // Sends one line and returns the one reply line it produced ("" if none).
    std::string send(const std::string& line) {
        // Clearing first limits the result to this line's output. frames, built and the script's
        // calls are not cleared and pile up across lines.
        out.clear();
        w->handle(line);
        return out;
    }
    // For lines that must be answered. The first newline has to be the last byte, so two replies
    // to one line fail the check.
    JsonValue reply(const std::string& line) {
        const std::string text = send(line);
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line per reply: " << text;
        return parse_json(text);
    }
};

// Yields a "context" member without outer braces, ready to splice into a message. The arguments go
// in unescaped, so they must already be valid inside a JSON string.
std::string ctx(const std::string& method, const std::string& account = "") {
    return R"("context":{"connection_config":{"auth_method":")" + method + R"(","account":")" + account + R"("}})";
}

// args is inserted as raw JSON, which lets a test pass a number as an id or a bare string where an
// object belongs. When it is empty the "arguments" member is left out altogether.
std::string invoke(const std::string& cap, const std::string& context, const std::string& args = "") {
    return R"({"type":"invoke","invocation_id":"inv","capability":")" + cap + "\"," + context +
           (args.empty() ? "" : ",\"arguments\":" + args) + "}";
}

// The count is signed and independent of what secret_in holds, so a test can announce zero, a
// negative size or more bytes than will arrive.
std::string provide(std::int64_t count, const std::string& id = "onepassword-service-account") {
    return R"({"type":"broker.credential.provide","request_id":"cred","credential_id":")" + id + R"(","byte_count":)" +
           std::to_string(count) + "}";
}

// The defaults form a request that succeeds once a client is available, so each test overrides
// just the part it wants refused.
std::string resolve(const std::string& context, const std::string& ref = "op://v/i/f",
                    const std::string& cap = "secrets.resolve.reference", const std::string& id = "ab") {
    return R"({"type":"broker.secret.resolve","request_id":")" + id + R"(","capability":")" + cap +
           R"(","reference":")" + ref + "\"," + context + "}";
}

std::string code_of(const JsonValue& reply) {
    return reply.get("error").get("code").as_string();
}

// Two identities for the cache tests. The service-account one has an empty account, hence the
// double slash in entries such as "service-account//tok".
const std::string kDesktop = ctx("desktop-app", "acme");
const std::string kService = ctx("service-account");

}  // namespace

TEST(SidecarWorker, FixedReplies) {
    Harness h;
    EXPECT_EQ(h.send(R"({"type":"initialize"})"),
              "{\"capabilities\":[\"discover.accounts\",\"discover.vaults\",\"discover.items.metadata\","
              "\"discover.fields.metadata\",\"health.connection\",\"health.authorization\","
              "\"secrets.resolve.field\",\"secrets.resolve.reference\"],\"type\":\"ready\"}\n");
    // This message type is answered without building a client, unlike the health.* capabilities
    // under invoke, which query the vaults.
    EXPECT_EQ(h.send(R"({"type":"health","context":{"connection_config":{"auth_method":"desktop-app"}}})"),
              "{\"code\":\"ONEPASSWORD_CONNECTION_REQUIRED\",\"message\":\"Configure a 1Password connection.\","
              "\"recoverable\":true,\"status\":\"configuration-required\",\"type\":\"health\"}\n");
    // Neither shutdown nor cancel gets a reply, and the worker goes on answering the lines that
    // follow.
    EXPECT_EQ(h.send(R"({"type":"shutdown"})"), "");
    EXPECT_EQ(h.send(R"({"type":"cancel","invocation_id":"x"})"), "");
    EXPECT_EQ(h.send(""),
              "{\"error\":{\"category\":\"validation\",\"code\":\"PLUGIN_PROTOCOL_INVALID\",\"message\":"
              "\"Invalid control message.\",\"recoverable\":true},\"invocation_id\":\"\",\"request_id\":"
              "\"\",\"type\":\"error\"}\n");
    // Message types are case-sensitive. The error carries the invocation id in both id members, so
    // the request id "8" sent here does not come back.
    auto r = h.reply(R"({"type":"Initialize","invocation_id":"7","request_id":"8"})");
    EXPECT_EQ(code_of(r), "PLUGIN_PROTOCOL_UNSUPPORTED");
    EXPECT_EQ(r.get("invocation_id").as_string(), "7");
    EXPECT_EQ(r.get("request_id").as_string(), "7");
    EXPECT_EQ(code_of(h.reply(R"({"invocation_id":"7"})")), "PLUGIN_PROTOCOL_UNSUPPORTED");
    // A byte count of the wrong JSON type makes the message invalid, while a number out of range
    // is reported as a channel error, as the credential test shows.
    EXPECT_EQ(code_of(h.reply(R"({"type":"broker.credential.provide","byte_count":"1"})")), "PLUGIN_PROTOCOL_INVALID");
    EXPECT_TRUE(h.built.empty());
}

// Checks how serve splits input into lines and where it gives up. A last line without a newline is
// still answered. A line may hold 1048575 bytes before its newline; one more ends the loop with
// ReadFailed, and neither that line nor those after it are answered.
TEST(SidecarServe, LinesAndTheBufferLimit) {
    struct Case {
        std::string input;
        ServeEnd end;
        std::size_t replies;
    };
    const std::string init = R"({"type":"initialize"})";
    // The closing brace is dropped, 8 bytes open the pad member and 2 close it, so the line grows
    // by 9 plus the x's. With the 21 bytes of init, a total of 1048575 needs 1048545 x's. The
    // total must be at least 30.
    auto padded = [&](std::size_t total) {  // an initialize line of exactly `total` bytes before its ending
        return init.substr(0, init.size() - 1) + ",\"pad\":\"" + std::string(total - init.size() - 9, 'x') + "\"}";
    };
    // Guards the arithmetic in padded: an error of one byte would move the limit cases below to
    // the wrong side.
    ASSERT_EQ(padded(1048575).size(), 1048575u);
    const Case cases[] = {
        {init + "\n" + init + "\r\n" + init, ServeEnd::InputEnded, 3},
        {init + "\r\n\n\r\n", ServeEnd::InputEnded, 3},  // empty lines are answered as invalid
        {padded(1048575) + "\n" + init + "\n", ServeEnd::InputEnded, 2},
        {padded(1048576) + "\n" + init + "\n", ServeEnd::ReadFailed, 0},
        {init + "\n" + padded(1048575) + "\r\n", ServeEnd::ReadFailed, 1},  // the CR counts too
        {padded(1048575), ServeEnd::InputEnded, 1},
        {std::string(3000000, 'x'), ServeEnd::ReadFailed, 0},
        {"", ServeEnd::InputEnded, 0},
    };
    for (const auto& c : cases) {
        Harness h;
        std::size_t pos = 0;
        // Hands out as much as the caller asks for, then 0, which serve takes as the end of input.
        const ServeEnd end = serve(*h.w, [&](char* b, std::size_t n) -> std::int64_t {
            const std::size_t k = std::min(n, c.input.size() - pos);
            std::copy_n(c.input.data() + pos, k, b);
            pos += k;
            return static_cast<std::int64_t>(k);
        });
        EXPECT_EQ(end, c.end) << c.input.size();
        // Each reply ends in one newline, so counting newlines counts replies.
        EXPECT_EQ(static_cast<std::size_t>(std::count(h.out.begin(), h.out.end(), '\n')), c.replies) << c.input.size();
    }
    Harness h;
    // A negative result is a read error, distinct from the 0 that ends input normally. It gives
    // the same ReadFailed as an overlong line.
    EXPECT_EQ(serve(*h.w, [](char*, std::size_t) -> std::int64_t { return -1; }), ServeEnd::ReadFailed);
}

TEST(SidecarWorker, InvokeCapabilities) {
    Harness h;
    h.script.vaults = parse_json(R"([{"id":"v1","title":"Private"}])");
    auto r = h.reply(invoke("discover.vaults", kDesktop));
    EXPECT_EQ(
        dump(r),
        R"({"invocation_id":"inv","output":{"vaults":[{"id":"v1","title":"Private"}]},"status":"success","type":"result"})");

    // The account comes from the connection config itself; the call log further down has no entry
    // for this request.
    r = h.reply(invoke("discover.accounts", kDesktop));
    EXPECT_EQ(dump(r.get("output")), R"({"accounts":[{"id":"acme","title":"acme"}]})");

    for (const char* cap : {"health.connection", "health.authorization"}) {
        r = h.reply(invoke(cap, kDesktop));
        EXPECT_EQ(
            dump(r.get("output")),
            R"({"code":"OK","message":"1Password authorization is ready.","recoverable":false,"status":"ready"})");
    }
    // A vault id that is not a string is treated as an empty one instead of being rejected, and so
    // are arguments that are not an object.
    r = h.reply(invoke("discover.items.metadata", kDesktop, R"({"vault_id":42})"));
    EXPECT_EQ(dump(r.get("output")), R"({"items":[]})");
    h.reply(invoke("discover.items.metadata", kDesktop, R"("not an object")"));
    h.reply(invoke("discover.items.metadata", kDesktop, R"({"vault_id":"v9"})"));
    EXPECT_EQ(code_of(h.reply(invoke("discover.secrets", kDesktop))), "PLUGIN_CAPABILITY_UNKNOWN");
    // The three Vaults entries are discover.vaults and the two health checks. The double space in
    // "Items  with " is the empty vault id from the two malformed requests. Listing accounts and
    // the unknown capability add nothing.
    EXPECT_EQ(h.script.calls, (std::vector<std::string>{"Vaults with ", "Vaults with ", "Vaults with ", "Items  with ",
                                                        "Items  with ", "Items v9 with "}));
    EXPECT_EQ(h.built.size(), 1u);  // one client served them all

    // The cached client reads this flag through its Script reference, so it starts failing without
    // being rebuilt.
    h.script.fail = true;
    for (const char* cap :
         {"discover.vaults", "health.connection", "discover.items.metadata", "discover.fields.metadata"})
        EXPECT_EQ(code_of(h.reply(invoke(cap, kDesktop))), "ONEPASSWORD_REQUEST_FAILED") << cap;
    // Listing accounts still works because it makes no provider call that could fail.
    EXPECT_EQ(h.reply(invoke("discover.accounts", kDesktop)).get("status").as_string(), "success");
}

TEST(SidecarWorker, FieldMetadataNeverCarriesValues) {
    Harness h;
    // The fields cover both outcomes. A missing, empty or numeric id drops the field, as does an
    // entry that is no object. A null title is passed on, and a missing fieldType leaves
    // field_type out.
    h.script.item = parse_json(R"({"id":"i","fields":[
        {"id":"user","title":"username","fieldType":"Text","value":"admin"},
        {"id":"pw","title":"password","fieldType":"Concealed","value":"hunter2"},
        {"title":"no id","fieldType":"Text","value":"v1"},
        {"id":"","title":"empty id","value":"v2"},
        {"id":7,"title":"numeric id"},
        "not a field",
        {"id":"note","title":null}
    ]})");
    // The whole line is compared, so a leaked value would show. References are built from the
    // requested ids V and I, not from the item's own id "i".
    const std::string text = h.send(invoke("discover.fields.metadata", kDesktop, R"({"vault_id":"V","item_id":"I"})"));
    EXPECT_EQ(text,
              "{\"invocation_id\":\"inv\",\"output\":{\"fields\":["
              "{\"field_type\":\"Text\",\"id\":\"user\",\"reference\":\"op://V/I/user\",\"title\":\"username\"},"
              "{\"field_type\":\"Concealed\",\"id\":\"pw\",\"reference\":\"op://V/I/pw\",\"title\":\"password\"},"
              "{\"id\":\"note\",\"reference\":\"op://V/I/note\",\"title\":null}]},"
              "\"status\":\"success\",\"type\":\"result\"}\n");
    // An item without a fields member gives an empty list, not an error.
    h.script.item = parse_json(R"({"id":"i"})");
    EXPECT_EQ(dump(h.reply(invoke("discover.fields.metadata", kDesktop)).get("output")), R"({"fields":[]})");
}

TEST(SidecarWorker, InternalCapabilitiesAreRefusedBeforeAnyClient) {
    Harness h;
    for (const char* cap : {"secrets.resolve.reference", "secrets.resolve.field"}) {
        const auto r = h.reply(invoke(cap, kDesktop));
        EXPECT_EQ(code_of(r), "PLUGIN_BROKER_INTERNAL_REQUIRED");
        EXPECT_EQ(r.get("invocation_id").as_string(), "inv");
    }
    // The refusal comes before the client lookup. The check for unknown capabilities comes after
    // it, so the same kind of request answers PLUGIN_CAPABILITY_UNKNOWN only when a client could
    // be had.
    EXPECT_TRUE(h.built.empty());
    // Without a usable client even an unknown capability is a provider failure.
    h.refuse_clients = true;
    EXPECT_EQ(code_of(h.reply(invoke("nope", ctx("other", "x")))), "ONEPASSWORD_REQUEST_FAILED");
}

TEST(SidecarWorker, CredentialLimitsAndShortReads) {
    {
        Harness h;
        // One byte more than the limit is on offer, so the refusals below cannot be due to missing
        // input.
        h.secret_in = std::string(1048577, 't');
        for (std::int64_t n : {0, -1, 1048577})
            EXPECT_EQ(code_of(h.reply(provide(n))), "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED") << n;
        EXPECT_EQ(h.secret_reads, 0u);  // nothing announced that may be read
        // The largest announcement is read whole (and then refused: no
        // environment entry carries a mebibyte).
        EXPECT_EQ(code_of(h.reply(provide(1048576))), "ONEPASSWORD_CREDENTIAL_READ_FAILED");
        EXPECT_EQ(h.secret_pos, 1048576u);  // exactly the announced bytes
    }
    {
        // A refused credential's bytes are read all the same, so the next
        // one starts where the Broker's next write does.
        Harness h;
        h.secret_in =
            "stale-bytes"
            "tok-good";
        EXPECT_EQ(code_of(h.reply(provide(11, "other"))), "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED");
        // The 11 bytes of the refused credential are gone from the channel. Had they stayed, the
        // next announcement of 8 would have picked up "stale-by" as its token.
        EXPECT_EQ(h.secret_pos, 11u);
        EXPECT_EQ(h.reply(provide(8)).get("type").as_string(), "broker.credential.accepted");
        h.reply(invoke("discover.vaults", kService));
        EXPECT_EQ(h.built, (std::vector<std::string>{"service-account//tok-good"}));
    }
    {
        // The longest token one environment entry of `op` can carry is
        // taken; one byte more is refused when it arrives, not at every call.
        const std::size_t most = platform::env_entry_limit() - std::strlen(kServiceTokenVariable) - 1;
        Harness h;
        // Different fill letters show which of the two tokens the client is later built with.
        h.secret_in = std::string(most, 'a') + std::string(most + 1, 'b');
        EXPECT_EQ(h.reply(provide(static_cast<std::int64_t>(most))).get("type").as_string(),
                  "broker.credential.accepted");
        EXPECT_EQ(code_of(h.reply(provide(static_cast<std::int64_t>(most + 1)))), "ONEPASSWORD_CREDENTIAL_READ_FAILED");
        // The refused token was consumed in full as well: most bytes for the first and most + 1
        // for the second.
        EXPECT_EQ(h.secret_pos, 2 * most + 1);
        h.reply(invoke("discover.vaults", kService));
        ASSERT_EQ(h.built.size(), 1u);
        EXPECT_EQ(h.built[0], "service-account//" + std::string(most, 'a'));  // the earlier token stays pending
    }
    {
        Harness h;
        // One byte short of the announced 40, so the channel ends in the middle of the token.
        h.secret_in = std::string(39, 't');
        const auto r = h.reply(provide(40));
        EXPECT_EQ(code_of(r), "ONEPASSWORD_CREDENTIAL_READ_FAILED");
        EXPECT_EQ(r.get("request_id").as_string(), "cred");
        // Fails for want of a token, which shows that the 39 bytes were discarded.
        EXPECT_EQ(code_of(h.reply(invoke("discover.vaults", kService))), "ONEPASSWORD_REQUEST_FAILED");
        EXPECT_TRUE(h.built.empty());  // the partial token was not kept
    }
    Harness none(false, true);
    EXPECT_EQ(code_of(none.reply(provide(5))), "ONEPASSWORD_CREDENTIAL_CHANNEL_REQUIRED");
}

TEST(SidecarWorker, ClientCacheFollowsIdentityAndTokens) {
    Harness h;
    // No token yet: a service-account call fails without building anything.
    EXPECT_EQ(code_of(h.reply(invoke("discover.vaults", kService))), "ONEPASSWORD_REQUEST_FAILED");
    EXPECT_TRUE(h.built.empty());

    h.secret_in =
        "tok-one"
        "tok-two";
    // Takes exactly "tok-one"; "tok-two" stays in the channel until the second announcement.
    h.reply(provide(7));
    EXPECT_EQ(h.reply(invoke("discover.vaults", kService)).get("status").as_string(), "success");
    EXPECT_EQ(h.reply(invoke("discover.vaults", kService)).get("status").as_string(), "success");
    EXPECT_EQ(h.built, (std::vector<std::string>{"service-account//tok-one"}));  // built once, reused

    // Another identity replaces the cache; going back needs a new token.
    h.reply(invoke("discover.vaults", kDesktop));
    // Building the service-account client used up the pending token, and the desktop client has
    // since taken its place in the cache, so nothing is left to build from.
    EXPECT_EQ(code_of(h.reply(invoke("discover.vaults", kService))), "ONEPASSWORD_REQUEST_FAILED");
    // Still two: the call above failed before it reached the factory.
    EXPECT_EQ(h.built.size(), 2u);
    h.reply(invoke("discover.vaults", ctx("desktop-app", "acme")));
    EXPECT_EQ(h.built.size(), 2u);  // same identity: cached

    // A new token drops the cached client, even one for another identity.
    h.reply(provide(7));
    h.reply(invoke("discover.vaults", kDesktop));
    EXPECT_EQ(h.built.back(), "desktop-app/acme/tok-two");  // the pending token is offered, not consumed
    h.reply(invoke("discover.vaults", kService));
    EXPECT_EQ(h.built.back(), "service-account//tok-two");
    // Confirms that the request really went through the new client and not the one built with
    // tok-one.
    EXPECT_EQ(h.script.calls.back(), "Vaults with tok-two");

    // A factory failure leaves the pending token and the cache as they were.
    Harness f;
    f.secret_in = "tok";
    f.reply(provide(3));
    f.refuse_clients = true;
    EXPECT_EQ(code_of(f.reply(invoke("discover.vaults", kService))), "ONEPASSWORD_REQUEST_FAILED");
    f.refuse_clients = false;
    f.reply(invoke("discover.vaults", kService));
    // Two factory calls with the same token: the refused one neither consumed it nor left a failed
    // client in the cache.
    EXPECT_EQ(f.built, (std::vector<std::string>{"service-account//tok", "service-account//tok"}));
}

TEST(SidecarWorker, ResolutionWritesTheFrameThenTheReply) {
    Harness h;
    h.script.value = "xyz";
    const std::string line = h.send(resolve(kDesktop));
    EXPECT_EQ(line, "{\"delivered\":true,\"request_id\":\"ab\",\"type\":\"broker.secret.resolved\"}\n");
    // The frame is 16 + 2 + 3 = 21 bytes: a header ending in the little-endian lengths 2 and 3,
    // then the id and the value. The secret travels here alone; the reply above says no more than
    // that it was delivered.
    EXPECT_EQ(h.frames, std::string("TRVS\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00"
                                    "abxyz",
                                    21));
    EXPECT_EQ(h.reply(resolve(kDesktop, "op://v/i/g", "secrets.resolve.field")).get("delivered").as_bool(false), true);

    // Frames accumulate over requests, so they are cleared before each exact comparison.
    h.frames.clear();
    h.script.value = "";
    EXPECT_EQ(h.reply(resolve(kDesktop)).get("type").as_string(), "broker.secret.resolved");
    EXPECT_EQ(h.frames, std::string("TRVS\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00"
                                    "ab",
                                    18));

    h.frames.clear();
    h.script.value = std::string(1048576, 'v');
    EXPECT_EQ(h.reply(resolve(kDesktop)).get("type").as_string(), "broker.secret.resolved");
    EXPECT_EQ(h.frames.size(), 16u + 2 + 1048576);
    h.frames.clear();
    // Now one byte over the limit. The size is checked before anything is written, so not even a
    // header goes out.
    h.script.value += "v";
    EXPECT_EQ(code_of(h.reply(resolve(kDesktop))), "ONEPASSWORD_SECRET_TOO_LARGE");
    EXPECT_TRUE(h.frames.empty());

    h.script.value = std::string(1048577, 'v');
    h.script.too_large = true;  // found too large before it was read whole
    EXPECT_EQ(code_of(h.reply(resolve(kDesktop))), "ONEPASSWORD_SECRET_TOO_LARGE");
    EXPECT_TRUE(h.frames.empty());
    h.script.too_large = false;

    h.script.value = "v";
    EXPECT_EQ(code_of(h.reply(resolve(kDesktop, "op://v/i/f", "secrets.resolve.reference", std::string(4097, 'i')))),
              "ONEPASSWORD_SECRET_CHANNEL_FAILED");
    // A failed write turns the reply into an error, so the worker must write the frame first and
    // word the reply from the result. Answering earlier could announce a delivery that did not
    // happen.
    h.frames_fail = true;
    EXPECT_EQ(code_of(h.reply(resolve(kDesktop))), "ONEPASSWORD_SECRET_CHANNEL_FAILED");
    h.frames_fail = false;
    h.script.fail = true;
    EXPECT_EQ(code_of(h.reply(resolve(kDesktop))), "ONEPASSWORD_REQUEST_FAILED");
    EXPECT_EQ(code_of(h.reply(resolve(kService))), "ONEPASSWORD_REQUEST_FAILED");  // no token, no client

    // An id no frame can carry is refused before the pending token builds
    // a client or 1Password is asked.
    Harness t;
    t.secret_in = "tok";
    t.reply(provide(3));
    const std::string long_id(4097, 'i');
    EXPECT_EQ(code_of(t.reply(resolve(kService, "op://v/i/f", "secrets.resolve.reference", long_id))),
              "ONEPASSWORD_SECRET_CHANNEL_FAILED");
    EXPECT_TRUE(t.built.empty());
    EXPECT_TRUE(t.script.calls.empty());
    const std::string id_4096(4096, 'i');
    // Succeeds with the token delivered before the refused request, which shows that the refusal
    // left it pending.
    EXPECT_EQ(
        t.reply(resolve(kService, "op://v/i/f", "secrets.resolve.reference", id_4096)).get("delivered").as_bool(false),
        true);
    EXPECT_EQ(t.built, (std::vector<std::string>{"service-account//tok"}));
}

TEST(SidecarWorker, ResolutionRefusals) {
    Harness h;
    // Each entry breaks one rule: the reference's shape, its 2048-byte limit (5 + 2044 is 2049), a
    // capability that is not one of the two resolving ones, or an empty request id. The \\n
    // reaches the worker as a JSON escape and becomes a real line break when parsed.
    const std::string refused[] = {
        resolve(kDesktop, "op://"),
        resolve(kDesktop, "op://v/i/f\\nx"),
        resolve(kDesktop, "op://" + std::string(2044, 'a')),
        resolve(kDesktop, "http://x/y"),
        resolve(kDesktop, "op://v/i/f", "discover.vaults"),
        resolve(kDesktop, "op://v/i/f", "secrets.unknown"),
        resolve(kDesktop, "op://v/i/f", "secrets.resolve.reference", ""),
    };
    for (const auto& line : refused) {
        const auto r = h.reply(line);
        EXPECT_EQ(code_of(r), "ONEPASSWORD_SECRET_CHANNEL_REQUIRED") << line.substr(0, 120);
    }
    // The request itself is valid here; it is refused because there is no channel to carry a
    // frame.
    Harness no_out(true, false);
    EXPECT_EQ(code_of(no_out.reply(resolve(kDesktop))), "ONEPASSWORD_SECRET_CHANNEL_REQUIRED");
    EXPECT_TRUE(h.built.empty());
    EXPECT_TRUE(no_out.built.empty());  // 1Password is never contacted
    EXPECT_TRUE(h.script.calls.empty());
}
