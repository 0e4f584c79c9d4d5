/*
 * Answers vault, item and secret lookups by running `op` and reshaping what it prints.
 * newOfficialClient checks the configuration and builds an officialClient; its operations pass
 * their arguments through run, which adds the sign-in details and calls the runner. Metadata goes
 * on through run_json, which parses the output, and then the FromCli mappers, while Resolve takes
 * the raw bytes and skips JSON. Listings are finally narrowed and renamed by convertMetadata. Raw
 * output and parsed documents are wiped once mapped, so mapping has to come before the wipe.
 */
#include "official_client.h"

#include <cstring>

#include "core/secure_wipe.h"
#include "secret_frame.h"

namespace tarvikapp::sidecar {

namespace {

// One row of a translation table: `from` is compared with the CLI's text, `to` is what the record
// carries instead.
struct NameMap {
    const char* from;
    const char* to;
};

// A CLI enumeration value in the library's spelling; `fallback` for
// anything else (a non-string included).
const char* map_name(const JsonValue& value, const NameMap* table, std::size_t n, const char* fallback) {
    // The whole text must match, letter case included: "LOGIN" gives "Login" from kCategories, but
    // "login" gives the fallback.
    if (value.is_string())
        for (std::size_t i = 0; i < n; ++i)
            if (value.text() == table[i].from) return table[i].to;
    return fallback;
}

constexpr NameMap kVaultTypes[] = {
    {"PERSONAL", "personal"},
    {"EVERYONE", "everyone"},
    {"TRANSFER", "transfer"},
    {"USER_CREATED", "userCreated"},
};

// A table and not a rule, because some names do not follow from the CLI's spelling:
// "API_CREDENTIAL" becomes "ApiCredentials" and "WIRELESS_ROUTER" becomes "Router". A category
// without a row is reported as "Unsupported".
constexpr NameMap kCategories[] = {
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
};

constexpr NameMap kFieldTypes[] = {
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
};

// Takes the row count from the array's type, so a row added to a table is searched without a count
// to update.
template <std::size_t N>
const char* map_name(const JsonValue& value, const NameMap (&table)[N], const char* fallback) {
    return map_name(value, table, N, fallback);
}

// The value is copied whatever its JSON type. Testing first matters because set would create the
// member even when the CLI sent none.
void copy_if_present(const JsonValue& from, const char* from_name, JsonValue& to, const char* to_name) {
    if (from.contains(from_name)) to.set(to_name) = from.get(from_name);
}

class officialClient final : public sdkClient {
public:
    officialClient(connectionConfig config, const std::string& token, OpRunner runner)
        : config_(std::move(config)), token_(token), runner_(runner) {}
    ~officialClient() override { secure_wipe(token_); }

    std::optional<JsonValue> Vaults() override {
        auto listing = run_json({"vault", "list", "--format=json"}, {});
        if (!listing || !listing->is_array()) return fail(listing);
        JsonValue records = JsonValue::array();
        // Elements that are not objects are skipped and do not fail the listing; an empty array
        // gives an empty result, not a failure.
        for (const auto& v : listing->elements())
            if (v.is_object()) records.push(vaultRecordFromCli(v));
        listing->wipe();
        return convertMetadata(records, {"id", "title", "description", "vaultType", "activeItemCount"});
    }

    std::optional<JsonValue> Items(const std::string& vault_id) override {
        auto listing = run_json({"item", "list", "--vault=" + vault_id, "--format=json"}, {});
        if (!listing || !listing->is_array()) return fail(listing);
        JsonValue records = JsonValue::array();
        for (const auto& v : listing->elements())
            if (v.is_object()) records.push(itemRecordFromCli(v));
        listing->wipe();
        return convertMetadata(records, {"id", "title", "category", "vaultId"});
    }

    std::optional<JsonValue> Item(const std::string& vault_id, const std::string& item_id) override {
        // `--` ends the options: an item named like an option stays a name.
        auto item = run_json({"item", "get", "--vault=" + vault_id, "--format=json"}, {"--", item_id});
        if (!item || !item->is_object()) return fail(item);
        JsonValue record = itemRecordFromCli(*item);
        item->wipe();
        // Unlike the listings, this record does not pass through convertMetadata: it keeps names
        // such as `vaultId` and `fieldType`, and its `fields` array.
        return record;
    }

    std::optional<std::string> Resolve(const std::string& reference, bool& tooLarge) override {
        // Never held in place: moving a short string would copy the value
        // and leave it behind in this frame.
        std::optional<std::string> value(std::in_place);
        value->reserve(64);
        // Reading stops past the secret channel's limit: such a value
        // could never be delivered.
        const OpOutcome outcome = run({"read", "--no-newline"}, {"--", reference}, *value, kMaxSecretBytes);
        // Set on every outcome, so the caller can tell an oversized value (true) from any other
        // failure (false) when nothing is returned.
        tooLarge = outcome == OpOutcome::tooLarge;
        if (outcome != OpOutcome::ok) return std::nullopt;
        return value;
    }

private:
    // Options first, then the account selection, then the positional tail.
    // Our own `OP_*` variables never reach `op` (the runner drops them), so
    // the method configured is the one used.
    OpOutcome run(std::vector<std::string> args, const std::vector<std::string>& tail, std::string& out,
                  std::size_t max_output = kOpMaxOutputBytes) const {
        EnvChanges env;
        // The token travels in the environment, not on the command line. The runner wipes this
        // copy, while token_ stays for the next call.
        if (config_.auth_method == "service-account")
            env.emplace_back("OP_SERVICE_ACCOUNT_TOKEN", token_);
        else
            args.push_back("--account=" + config_.account);
        // The tail goes last because it starts with `--`, after which `--account` would no longer
        // count as an option. A desktop-app item call ends up as: item get --vault=V --format=json
        // --account=A -- ID.
        args.insert(args.end(), tail.begin(), tail.end());
        return runner_.run(args, env, out, max_output);
    }

    // The output holds secrets (an item's field values): it is parsed the
    // wiping way and wiped.
    std::optional<JsonValue> run_json(std::vector<std::string> args, const std::vector<std::string>& tail) const {
        std::string out;
        if (run(std::move(args), tail, out) != OpOutcome::ok) return std::nullopt;
        std::string error;
        JsonValue doc = parse_json_wiping(out, &error);
        // Wiped before the error check, so text that failed to parse is cleared too.
        secure_wipe(out);
        if (!error.empty()) return std::nullopt;
        return doc;
    }

    // A listing of the wrong shape is a failure; what it held is wiped.
    static std::nullopt_t fail(std::optional<JsonValue>& doc) {
        if (doc) doc->wipe();
        return std::nullopt;
    }

    connectionConfig config_;
    // Empty for "desktop-app"; otherwise kept for the client's lifetime, since each operation
    // starts a new `op` that needs it.
    std::string token_;
    OpRunner runner_;
};

}  // namespace

std::string snakeCase(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            // No underscore before a leading capital: "activeItemCount" gives "active_item_count",
            // "Login" gives "login". Capitals in a row are split one by one, so "ID" gives "i_d".
            if (i > 0) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

JsonValue vaultRecordFromCli(const JsonValue& vault) {
    JsonValue r = JsonValue::object();
    copy_if_present(vault, "id", r, "id");
    copy_if_present(vault, "name", r, "title");
    copy_if_present(vault, "description", r, "description");
    // A type that is present but unknown becomes "unsupported"; an absent one adds no member.
    if (vault.contains("type")) r.set("vaultType") = map_name(vault.get("type"), kVaultTypes, "unsupported");
    copy_if_present(vault, "items", r, "activeItemCount");
    return r;
}

JsonValue itemRecordFromCli(const JsonValue& item) {
    JsonValue r = JsonValue::object();
    copy_if_present(item, "id", r, "id");
    copy_if_present(item, "title", r, "title");
    if (item.contains("category")) r.set("category") = map_name(item.get("category"), kCategories, "Unsupported");
    if (item.get("vault").contains("id")) r.set("vaultId") = item.get("vault").get("id");
    if (item.contains("fields")) {
        // The reference points at the array inside `r`, so pushes below land in the record.
        // Nothing else is set on `r` while it is in use.
        JsonValue& fields = r.set("fields") = JsonValue::array();
        for (const auto& f : item.get("fields").elements()) {
            JsonValue field = JsonValue::object();
            copy_if_present(f, "id", field, "id");
            copy_if_present(f, "label", field, "title");
            if (f.contains("type")) field.set("fieldType") = map_name(f.get("type"), kFieldTypes, "Unsupported");
            fields.push(std::move(field));
        }
    }
    return r;
}

// Only member names change, not values: `vaultType` "userCreated" comes out as `vault_type`
// "userCreated". Members outside `kept` are dropped, and a record with none of them still yields
// an empty object.
JsonValue convertMetadata(const JsonValue& records, std::initializer_list<const char*> kept) {
    JsonValue out = JsonValue::array();
    for (const auto& record : records.elements()) {
        if (!record.is_object()) continue;
        JsonValue converted = JsonValue::object();
        for (const char* name : kept)
            if (record.contains(name)) converted.set(snakeCase(name)) = record.get(name);
        out.push(std::move(converted));
    }
    return out;
}

std::shared_ptr<sdkClient> newOfficialClient(const connectionConfig& config, const std::string& service_token,
                                             OpRunner runner) {
    if (config.auth_method == "desktop-app") {
        if (config.account.empty()) return nullptr;
        // A service token passed along with this method is not stored.
        return std::make_shared<officialClient>(config, std::string(), runner);
    }
    if (config.auth_method == "service-account") {
        if (service_token.empty()) return nullptr;
        return std::make_shared<officialClient>(config, service_token, runner);
    }
    // Other methods must be refused here, because run treats whatever is not "service-account" as
    // an account sign-in.
    return nullptr;
}

}  // namespace tarvikapp::sidecar
