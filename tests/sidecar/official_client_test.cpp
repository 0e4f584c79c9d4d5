// The op-based client against the stand-in `op`, found on a search path
// set up for the test: record mapping, arguments and environment, failures
// and the time limit.
#include <gtest/gtest.h>

#include "plugins/com.tarvik.1password/official_client.h"
#include "tarvik/platform/clock.h"
#include "tarvik/platform/cpu_time.h"
#include "tarvik/platform/env.h"
#include "tests/sidecar/op_folder.h"
#include "tests/support/scripted_child.h"

using namespace tarvikapp;
using namespace tarvikapp::sidecar;
using tarvikapp::testing::OpFolder;

namespace {

// The two ways to sign in. The desktop app needs an account and no token, the service account
// needs a token and no account; BuildingValidatesWithoutRunningOp shows what is refused.
const connectionConfig kDesktop{"desktop-app", "acme.example.com"};
const connectionConfig kService{"service-account", ""};
const std::string kToken = "ops_TOKEN-1234";

// Variables of the parent's that could steer `op` or that are ours alone.
const char* const kForeign[] = {"OP_CONNECT_HOST",
                                "OP_CONNECT_TOKEN",
                                "OP_SERVICE_ACCOUNT_TOKEN",
                                "OP_CONFIG_DIR",
                                "OP_ACCOUNT",
                                "OP_SESSION_acme",
                                "OP_CACHE",
                                "OP_BIOMETRIC_UNLOCK_ENABLED",
                                "TARVIK_SECRET_INPUT_HANDLE",
                                "TARVIK_SECRET_OUTPUT_HANDLE",
                                "TARVIK_SECRET_EXTRA"};

// Resolve reports an oversized value through a reference, apart from its empty result. The flag
// starts false for each call and is then copied out, so a caller's variable never keeps the answer
// of an earlier call. Callers that do not care pass nothing.
std::optional<std::string> resolve(const std::shared_ptr<sdkClient>& c, const std::string& ref,
                                   bool* too_large = nullptr) {
    bool big = false;
    auto value = c->Resolve(ref, big);
    if (too_large) *too_large = big;
    return value;
}

// Points the search path at the folder and the stand-in at its files; the
// parent's own 1Password variables are set to prove they never pass.
class OfficialClient : public ::testing::Test {
protected:
    // The old search path is read before it is replaced. The new one holds the test folder alone,
    // so an `op` installed on the machine cannot be picked up by accident.
    void SetUp() override {
        saved_path_ = platform::env_value("PATH");
        platform::env_set("PATH", op_.dir().string());
        platform::env_set("TARVIK_OP_STANDIN_DATA", op_.data_file().string());
        platform::env_set("TARVIK_OP_STANDIN_LOG", op_.log_file().string());
        // These are set in this very process, where a child started with an inherited environment
        // would receive them. The tests that compare the recorded "env" list depend on that.
        for (const char* name : kForeign)
            platform::env_set(name, "parent-value");
    }
    // The environment belongs to the whole process, so what is set here would reach later tests.
    // Google Test calls this after a failed ASSERT in the test body too.
    void TearDown() override {
        if (saved_path_) platform::env_set("PATH", *saved_path_);
        for (const char* name : {"TARVIK_OP_STANDIN_DATA", "TARVIK_OP_STANDIN_LOG"})
            platform::env_unset(name);
        for (const char* name : kForeign)
            platform::env_unset(name);
    }
    std::shared_ptr<sdkClient> client(const connectionConfig& c, const std::string& token = "",
                                      std::uint32_t timeout_ms = 60000) {
        OpRunner runner;
        runner.timeout_ms = timeout_ms;
        return newOfficialClient(c, token, runner);
    }
    // The arguments of one recorded run, counted from 0 in the order the runs were made. at()
    // throws for a run that never happened, and the list is kept in a local so that it outlives
    // the loop over its elements.
    std::vector<std::string> args(std::size_t run) {
        std::vector<std::string> out;
        const auto runs = op_.runs();
        for (const auto& a : runs.at(run).get("args").elements())
            out.push_back(a.text());
        return out;
    }

    // Google Test builds a new fixture object for each test, so each has its own folder and counts
    // its runs from 0.
    OpFolder op_;
    // Empty when the process had no search path to begin with.
    std::optional<std::string> saved_path_;
};

}  // namespace

// A member `op` leaves out is left out of the record as well: v6 has no type and so no vault_type,
// whereas v5 has one that is not known and gets "unsupported". Markup in a title passes through
// unescaped, since escaping belongs to encodeReply.
TEST_F(OfficialClient, VaultsMapToLibraryNames) {
    const auto vaults = client(kDesktop)->Vaults();
    ASSERT_TRUE(vaults);
    EXPECT_EQ(dump(*vaults),
              "["
              R"({"active_item_count":2,"id":"v1","title":"Private","vault_type":"personal"},)"
              R"({"description":"shared","id":"v2","title":"Ops <&> Team","vault_type":"userCreated"},)"
              R"({"id":"v3","title":"Everyone","vault_type":"everyone"},)"
              R"({"id":"v4","title":"Moved","vault_type":"transfer"},)"
              R"({"id":"v5","title":"Odd","vault_type":"unsupported"},)"
              R"({"id":"v6","title":"Bare"}])");
}

// The two calls name members differently: Items gives vault_id, while Item keeps vaultId and
// fieldType. Missing and empty are kept apart too, as one field has the id "" and another has none
// at all.
TEST_F(OfficialClient, ItemsAndFieldsMapToLibraryNames) {
    auto c = client(kDesktop);
    auto items = c->Items("v1");
    ASSERT_TRUE(items);
    EXPECT_EQ(dump(*items), R"([{"category":"Database","id":"i1","title":"Prod DB","vault_id":"v1"},)"
                            R"({"category":"ApiCredentials","id":"i2","title":"API","vault_id":"v1"}])");
    items = c->Items("v2");
    ASSERT_TRUE(items);
    EXPECT_EQ(dump(*items), R"([{"category":"Router","id":"i3","title":"Router","vault_id":"v2"},)"
                            R"({"category":"Unsupported","id":"i4","title":"Strange","vault_id":"v2"},)"
                            R"({"id":"i5","title":"No category","vault_id":"v2"}])");
    const auto item = c->Item("v1", "i1");
    ASSERT_TRUE(item);
    const std::string text = dump(*item);
    EXPECT_EQ(text, R"({"category":"Database","fields":[)"
                    R"({"fieldType":"Text","id":"username","title":"username"},)"
                    R"({"fieldType":"Concealed","id":"password","title":"password"},)"
                    R"({"id":"notes","title":"notes"},)"
                    R"({"fieldType":"Text","id":"","title":"empty"},)"
                    R"({"fieldType":"Url","title":"no id"},)"
                    R"({"fieldType":"Text","id":"blank","title":"blank"}],)"
                    R"("id":"i1","title":"Prod DB","vaultId":"v1"})");
    // Field values must never be part of an item record. The exact text above implies it, but this
    // line states the rule by itself and still holds it if the expected text is edited.
    EXPECT_EQ(text.find("VALUE-"), std::string::npos);
}

// The tables are checked by calling the mapping functions directly, without running `op`.
TEST_F(OfficialClient, EnumerationTables) {
    struct Case {
        const char* cli;
        const char* category;
    };
    // The names cannot be derived by changing case alone: API_CREDENTIAL becomes ApiCredentials,
    // EMAIL_ACCOUNT becomes Email and WIRELESS_ROUTER becomes Router. Matching is exact, so
    // "login" in small letters is as unknown as an empty name.
    const Case categories[] = {
        {"LOGIN", "Login"},
        {"PASSWORD", "Password"},
        {"SECURE_NOTE", "SecureNote"},
        {"CREDIT_CARD", "CreditCard"},
        {"IDENTITY", "Identity"},
        {"DOCUMENT", "Document"},
        {"DATABASE", "Database"},
        {"SERVER", "Server"},
        {"SSH_KEY", "SshKey"},
        {"BANK_ACCOUNT", "BankAccount"},
        {"DRIVER_LICENSE", "DriverLicense"},
        {"MEDICAL_RECORD", "MedicalRecord"},
        {"MEMBERSHIP", "Membership"},
        {"OUTDOOR_LICENSE", "OutdoorLicense"},
        {"PASSPORT", "Passport"},
        {"SOCIAL_SECURITY_NUMBER", "SocialSecurityNumber"},
        {"SOFTWARE_LICENSE", "SoftwareLicense"},
        {"CRYPTO_WALLET", "CryptoWallet"},
        {"API_CREDENTIAL", "ApiCredentials"},
        {"EMAIL_ACCOUNT", "Email"},
        {"REWARD_PROGRAM", "Rewards"},
        {"WIRELESS_ROUTER", "Router"},
        {"login", "Unsupported"},
        {"", "Unsupported"},
    };
    for (const auto& c : categories) {
        JsonValue item = JsonValue::object();
        item.set("category") = c.cli;
        EXPECT_EQ(itemRecordFromCli(item).get("category").as_string(), c.category) << c.cli;
    }
    // The same holds for field types, where STRING becomes Text and OTP becomes Totp. A type
    // outside the table gives "Unsupported" and does not drop the field.
    const Case field_types[] = {
        {"STRING", "Text"},
        {"CONCEALED", "Concealed"},
        {"EMAIL", "Email"},
        {"URL", "Url"},
        {"DATE", "Date"},
        {"MONTH_YEAR", "MonthYear"},
        {"PHONE", "Phone"},
        {"OTP", "Totp"},
        {"ADDRESS", "Address"},
        {"CREDIT_CARD_NUMBER", "CreditCardNumber"},
        {"CREDIT_CARD_TYPE", "CreditCardType"},
        {"MENU", "Menu"},
        {"REFERENCE", "Reference"},
        {"SSHKEY", "SshKey"},
        {"GENDER", "Unsupported"},
    };
    for (const auto& c : field_types) {
        JsonValue item = JsonValue::object();
        JsonValue field = JsonValue::object();
        field.set("type") = c.cli;
        item.set("fields").push(field);
        EXPECT_EQ(itemRecordFromCli(item).get("fields").at(0).get("fieldType").as_string(), c.category) << c.cli;
    }
    // A type or category that is present but not text, such as 3 or null, counts as unknown and
    // gives the unsupported name. One that is absent gives no member, and a vault without an id
    // gives no vaultId, hence the empty object on the last line.
    JsonValue numeric_type = parse_json(R"({"type":3,"category":null})");
    EXPECT_EQ(dump(vaultRecordFromCli(numeric_type)), R"({"vaultType":"unsupported"})");
    EXPECT_EQ(dump(itemRecordFromCli(numeric_type)), R"({"category":"Unsupported"})");
    EXPECT_EQ(dump(itemRecordFromCli(parse_json(R"({"vault":{"name":"x"}})"))), "{}");

    // Every capital after the first character gets an underscore before it, and runs of capitals
    // are not kept together, so "URL" turns into "u_r_l". Names already in small letters come back
    // unchanged.
    const std::pair<const char*, const char*> names[] = {
        {"vaultType", "vault_type"},
        {"activeItemCount", "active_item_count"},
        {"fieldType", "field_type"},
        {"vaultId", "vault_id"},
        {"id", "id"},
        {"URL", "u_r_l"},
        {"", ""},
    };
    for (const auto& [from, to] : names)
        EXPECT_EQ(snakeCase(from), to);
}

// Three calls make three runs, recorded in call order, which is what the indexes passed to args
// below rely on.
TEST_F(OfficialClient, TokenTravelsOnlyInTheEnvironment) {
    auto c = client(kService, kToken);
    ASSERT_TRUE(c->Vaults());
    ASSERT_TRUE(c->Items("v1"));
    const auto value = resolve(c, "op://v1/i1/password");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "VALUE-<s3cr&t>");
    const auto runs = op_.runs();
    ASSERT_EQ(runs.size(), 3u);
    // Of the parent's variables `op` sees none, only the token set on purpose.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_TRUE(runs[i].get("token_in_env").as_bool(false));
        EXPECT_EQ(dump(runs[i].get("env")), R"(["OP_SERVICE_ACCOUNT_TOKEN","TARVIK_OP_STANDIN_DATA"])");
        // The whole record is searched, arguments included. A command line can be seen in process
        // listings, so the token must not appear there.
        EXPECT_EQ(dump(runs[i]).find(kToken), std::string::npos);
    }
    // A service account gets no --account option. The vault is joined to its option with an equals
    // sign, and "--" ends the options before the reference, so neither can be read as an option of
    // its own.
    EXPECT_EQ(args(0), (std::vector<std::string>{"vault", "list", "--format=json"}));
    EXPECT_EQ(args(1), (std::vector<std::string>{"item", "list", "--vault=v1", "--format=json"}));
    EXPECT_EQ(args(2), (std::vector<std::string>{"read", "--no-newline", "--", "op://v1/i1/password"}));
}

// The token handed over here must be dropped: the recorded environment has no token variable, and
// the account is chosen by an argument on both the get and the read command.
TEST_F(OfficialClient, DesktopAppSelectsTheAccountAndNoToken) {
    auto c = client(kDesktop, "pending-token-ignored");
    ASSERT_TRUE(c->Item("v1", "i1"));
    ASSERT_TRUE(resolve(c, "op://Private/Prod DB/username"));
    EXPECT_FALSE(c->Item("v1", "--reveal"));  // an option-like item id stays an item id
    const auto runs = op_.runs();
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& r : runs)
        EXPECT_EQ(dump(r.get("env")), R"(["TARVIK_OP_STANDIN_DATA"])");
    EXPECT_EQ(args(0), (std::vector<std::string>{"item", "get", "--vault=v1", "--format=json",
                                                 "--account=acme.example.com", "--", "i1"}));
    EXPECT_EQ(args(1), (std::vector<std::string>{"read", "--no-newline", "--account=acme.example.com", "--",
                                                 "op://Private/Prod DB/username"}));
    // The id has to be the last argument with "--" right before it. The call failed because no
    // such item exists, not because `op` took the id for a switch.
    EXPECT_EQ(args(2).back(), "--reveal");
    EXPECT_EQ(args(2).at(args(2).size() - 2), "--");
}

// The factory gives null for a desktop app without an account, a service account without a token,
// and a method that is not known. The method's value is matched exactly, unlike member names in a
// control line. A wrong token still builds a client, because only `op` can tell.
TEST_F(OfficialClient, BuildingValidatesWithoutRunningOp) {
    EXPECT_FALSE(client({"desktop-app", ""}));
    EXPECT_FALSE(client({"service-account", "x"}, ""));
    EXPECT_FALSE(client({"", "acme"}, kToken));
    EXPECT_FALSE(client({"Desktop-App", "acme"}));
    EXPECT_TRUE(client(kDesktop));
    EXPECT_TRUE(client(kService, "wrong-token"));
    EXPECT_TRUE(op_.runs().empty());
}

TEST_F(OfficialClient, FailuresOfOp) {
    EXPECT_FALSE(client({"desktop-app", "other.example.com"})->Vaults());  // not signed in
    EXPECT_FALSE(client(kService, "wrong-token")->Vaults());
    EXPECT_FALSE(client(kService, kToken)->Items(""));  // service accounts need a vault
    EXPECT_FALSE(client(kDesktop)->Items("nope"));
    EXPECT_FALSE(client(kDesktop)->Item("v1", "nope"));
    EXPECT_FALSE(resolve(client(kDesktop), "op://v1/i1/nope"));
    // The length is given because the string would otherwise end at the zero byte. An environment
    // variable ends there too, so `op` would see just "tok".
    EXPECT_FALSE(client(kService, std::string("tok\0en", 6))->Vaults());  // cannot be passed whole
    // Seven calls but six runs: the token with a zero byte in it is refused before a process is
    // started.
    EXPECT_EQ(op_.runs().size(), 6u);

    // An exit code of 0 alone does not make a success. Output that is no JSON fails, and so does
    // an error report, which the OpOutput table covers with its split [ERROR] row.
    for (const char* how : {"garbage", "error-exit-0", "exit-2"}) {
        op_.misbehave("vault list", how);
        EXPECT_FALSE(client(kDesktop)->Vaults()) << how;
    }
    // Setting a new behaviour for a command replaces the one before. A pipe holds a limited
    // amount, so standard error has to be read along with the output or `op` would block on
    // writing it.
    op_.misbehave("vault list", "stderr-flood");  // chatty but successful
    EXPECT_TRUE(client(kDesktop)->Vaults());

    platform::env_set("PATH", (op_.dir() / "empty").string());
    EXPECT_FALSE(client(kDesktop)->Vaults());  // no op to be found
}

TEST_F(OfficialClient, ValuesAsTheyAreUpToTheChannelLimit) {
    auto c = client(kDesktop);
    // An empty value is a result, not a failure. The fallback text differs from "" so that the two
    // cannot be confused.
    EXPECT_EQ(resolve(c, "op://v1/i1/blank").value_or("failed"), "");
    // Starts as true so that the check below cannot pass on the variable's first value.
    bool too_large = true;
    EXPECT_EQ(resolve(c, "op://v1/i1/password", &too_large).value_or(""), "VALUE-<s3cr&t>");
    EXPECT_FALSE(too_large);
    // One byte over the limit, and output without end: too large for a
    // value; a listing that floods is just a failure.
    for (const char* how : {"big-value", "flood"}) {
        op_.misbehave("read", how);
        EXPECT_FALSE(resolve(c, "op://v1/i1/password", &too_large)) << how;
        EXPECT_TRUE(too_large) << how;
    }
    op_.misbehave("vault list", "flood");
    EXPECT_FALSE(c->Vaults());
    // A failing exit is no matter of size, so the flag must come back false even though the loop
    // above left it true.
    op_.misbehave("read", "exit-2");
    EXPECT_FALSE(resolve(c, "op://v1/i1/password", &too_large));
    EXPECT_FALSE(too_large);
}

TEST_F(OfficialClient, AHangingOpIsEndedAtTheLimit) {
    op_.misbehave("vault list", "hang");
    // The lower bound of 1400 leaves 100 ms for a coarse clock. The upper one is generous to a
    // slow machine yet half the default limit, so it proves that the 1500 given was used. Polling
    // without a pause would burn about 1500 ms of processor time, three times what is allowed.
    const std::uint64_t start = platform::monotonic_ms(), cpu = platform::process_cpu_ms();
    EXPECT_FALSE(client(kDesktop, "", 1500)->Vaults());
    const std::uint64_t took = platform::monotonic_ms() - start;
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 30000u);
    EXPECT_LT(platform::process_cpu_ms() - cpu, 500u);  // waited, did not spin
}

// `op` answers and exits, leaving a helper that holds its output and error
// open: the answer counts, nobody waits for the helper, and it is ended.
TEST_F(OfficialClient, AHelperLeftBehindNeitherStallsNorOutlivesTheCall) {
    op_.misbehave("vault list", "helper");
    const std::uint64_t start = platform::monotonic_ms(), cpu = platform::process_cpu_ms();
    const auto vaults = client(kDesktop)->Vaults();
    const std::uint64_t took = platform::monotonic_ms() - start;
    ASSERT_TRUE(vaults);
    EXPECT_EQ(vaults->size(), 6u);
    // Far below the one-minute limit. A client that read until the pipes closed would be held up
    // by the helper, which keeps them open after `op` has gone.
    EXPECT_LT(took, 20000u);
    EXPECT_LT(platform::process_cpu_ms() - cpu, 2000u);

    // The helper shows that it is alive by making this file grow.
    const std::filesystem::path beat = op_.log_file().string() + ".helper";
    // A missing file counts as size 0. The overload with an error code does not throw, so the
    // check below can fail with its own message.
    auto size = [&] {
        std::error_code ec;
        const auto n = std::filesystem::file_size(beat, ec);
        return ec ? 0 : n;
    };
    // Without this, a helper that never started would pass the last check, as its file would not
    // grow either.
    EXPECT_GT(size(), 0u) << "the helper never ran";
    platform::sleep_ms(300);  // a kill may take a moment to land
    const auto before = size();
    platform::sleep_ms(700);
    EXPECT_EQ(size(), before) << "the helper still runs";
}

// collectOpOutput is driven by scripted children on a scripted clock, so each order of output,
// exit and read failure is exact and no real time passes.
TEST(OpOutput, ReadsEndOnlyWhereTheyShould) {
    using tarvikapp::testing::ChildScript;
    // These build one chunk each: the time it arrives, its bytes, whether it goes to standard
    // error, and whether the read fails instead.
    auto out = [](std::uint64_t at, std::size_t n) {
        return ChildScript::Chunk{at, std::string(n, 'o'), false, false};
    };
    auto err = [](std::uint64_t at, std::string text) { return ChildScript::Chunk{at, std::move(text), true, false}; };
    auto fails = [](std::uint64_t at, bool to_error) { return ChildScript::Chunk{at, "", to_error, true}; };
    // holds_pipes keeps both pipes open after the exit, as a helper left behind would.
    auto script = [](std::vector<ChildScript::Chunk> chunks, std::uint64_t exit_at, int code = 0,
                     bool holds_pipes = false) {
        ChildScript s;
        s.chunks = std::move(chunks);
        s.exit_at_ms = exit_at;
        s.exit_code = code;
        s.holds_pipes = holds_pipes;
        return s;
    };
    struct Case {
        const char* name;
        ChildScript script;
        std::size_t max;
        OpOutcome outcome;
        std::size_t out_size;
    };
    // In the second row 4 and 3 bytes are waiting when `op` exits, and all 7 must be collected
    // although the pipes never end. The split [ERROR] is found only if standard error is searched
    // as one text and not read by read. For the limit of 10, 6 and 5 make 11 and are too large,
    // while 6 and 4 fit exactly.
    const Case cases[] = {
        {"answer, then both pipes end with the exit", script({out(0, 5)}, 10), 100, OpOutcome::ok, 5},
        {"exit with bytes waiting, pipes held open by a helper", script({out(0, 4), out(0, 3)}, 0, 0, true), 100,
         OpOutcome::ok, 7},
        {"output read fails after a part of the value", script({out(0, 4), fails(1, false)}, 2), 100, OpOutcome::failed,
         0},
        {"output read fails once op has exited", script({out(0, 4), fails(0, false)}, 0, 0, true), 100,
         OpOutcome::failed, 0},
        {"error read fails", script({fails(0, true)}, 1), 100, OpOutcome::failed, 0},
        {"[ERROR] cut between two reads of standard error", script({out(0, 4), err(1, "x [ERR"), err(2, "OR] no")}, 3),
         100, OpOutcome::failed, 0},
        {"non-zero exit", script({out(0, 4)}, 1, 2), 100, OpOutcome::failed, 0},
        {"one byte over the limit", script({out(0, 6), out(1, 5)}, 2), 10, OpOutcome::tooLarge, 0},
        {"exactly the limit", script({out(0, 6), out(1, 4)}, 2), 10, OpOutcome::ok, 10},
    };
    for (const auto& c : cases) {
        // A new clock for every case, since the times in a script count from 0. It is declared
        // before the child, which holds a pointer to it and so must be destroyed first.
        tarvikapp::testing::ScriptClock clock;
        tarvikapp::testing::ScriptedChild child(c.script, &clock);
        // Old content must not survive. Rows that do not end in ok expect size 0, so a part of a
        // secret already read is cleared as well.
        std::string collected = "stale";
        EXPECT_EQ(collectOpOutput(child, clock.callable(), 60000, c.max, collected), c.outcome) << c.name;
        EXPECT_EQ(collected.size(), c.out_size) << c.name;
        EXPECT_FALSE(child.record()->blocked_forever) << c.name << ": a read that never returns";
        EXPECT_EQ(child.record()->kills, 0) << c.name << ": ending it is the runner's";
    }
    // Quiet pipes and no exit: the deadline ends it, on the clock given.
    ChildScript never;
    // Waiting moves the scripted clock, so it must stand at exactly 50 afterwards: the collector
    // neither gives up early nor waits past its limit.
    never.never_exits = true;
    tarvikapp::testing::ScriptClock quiet_clock;
    tarvikapp::testing::ScriptedChild child(never, &quiet_clock);
    std::string collected;
    EXPECT_EQ(collectOpOutput(child, quiet_clock.callable(), 50, 100, collected), OpOutcome::failed);
    EXPECT_EQ(quiet_clock.now(), 50u);
}
