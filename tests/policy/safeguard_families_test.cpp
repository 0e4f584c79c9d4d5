// The credential families: one synthetic token of each published format,
// blocked, beside a near miss that is not (one byte short, a placeholder,
// a wrong checksum, no prefix); build output that must stay readable; the
// keyword prefilter and the quick exit never hiding a finding; and lines
// of one keyword repeated, which must finish with nothing found.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "broker/policy/safeguard_families.h"
#include "broker/policy/safeguard_keywords.h"
#include "broker/policy/safeguard_review.h"
#include "broker/policy/safeguard_text.h"
#include "tests/policy/data_folder.h"
#include "tests/policy/key_shapes.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kLowerAlnum = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kWord = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view kBech32 = "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L";
constexpr std::string_view kDigits = "0123456789";
constexpr std::size_t npos = std::string::npos;

bool review(std::string_view text, JsonValue& out) {
    static const MemoryData data;
    return review_text(data.paths(), data.files(), text, out);
}
bool blocked(std::string_view text) {
    JsonValue out;
    return review(text, out);
}

std::string r(std::size_t n, std::string_view alphabet, std::uint32_t seed) {
    return random_text(n, alphabet, seed);
}

// A token whose last six characters are the CRC-32 of the random part in
// base 62, as registries that publish a checksum issue them.
std::string with_checksum(std::string_view prefix, std::string body) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : body) {
        c ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    c ^= 0xFFFFFFFFu;
    const std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string check(6, '0');
    for (int i = 5; i >= 0; --i, c /= 62)
        check[static_cast<std::size_t>(i)] = digits[c % 62];
    return std::string(prefix) + body + check;
}

std::string uuid(std::uint32_t seed) {
    const std::string h = r(32, kHex, seed);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) + "-" +
           h.substr(20, 12);
}

struct Case {
    const char* detector;
    std::string line;
    std::string value;  // the blocked value, inside `line`
    std::string miss;   // a near miss: nothing blocks
};

// Prefixes are glued from two halves so that no whole token of any
// format is written in the source.
std::vector<Case> cases() {
    std::vector<Case> c;
    auto add = [&](const char* id, std::string before, std::string value, std::string after, std::string miss) {
        c.push_back({id, before + value + after, value, std::move(miss)});
    };
    auto bare = [&](const char* id, std::string value, std::string miss) {
        add(id, "found ", value, " in the log", "found " + miss + " in the log");
    };
    const std::string ssh2 = std::string("---- BEGIN SSH2 ENCRYPTED ") + "PRIVATE KEY ----";

    // Private keys of every label.
    add("content.private_key_block", "", "-----BEGIN ENCRYPTED " + std::string("PRIVATE KEY-----"), "",
        "-----BEGIN ENCRYPTED PUBLIC KEY-----");
    add("content.private_key_block", "", "-----BEGIN PGP " + std::string("PRIVATE KEY BLOCK-----"), "",
        "-----BEGIN PGP PUBLIC KEY BLOCK-----");
    add("content.private_key_block", "", ssh2, "", "---- BEGIN SSH2 PUBLIC KEY ----");
    add("content.private_key_block", "", std::string("PuTTY-User-") + "Key-File-3:", " ssh-ed25519",
        "PuTTY-User-Key-File: ssh-ed25519");
    bare("content.private_key_block", std::string("AGE-SECRET-") + "KEY-1" + r(58, kBech32, 1),
         "AGE-SECRET-KEY-1" + r(57, kBech32, 1));

    // Clouds.
    for (const char* tail : {"3TX", "GPA", "IDA", "IPA", "NPA", "NVA", "BIA", "CCA"}) {
        bare("content.aws_key_id", key_shape("A", tail, 16, 2, kUpperDigits),
             key_shape("A", tail, 15, 2, kUpperDigits));
    }
    bare("content.aws_key_id", key_shape("AR", "OA", 16, 3, kUpperDigits), key_shape("AR", "OA", 17, 3, kUpperDigits));
    const std::string account_key = r(86, kBase64, 4) + "==";
    add("content.azure_storage_key", "DefaultEndpointsProtocol=https;AccountName=app;Account" + std::string("Key="),
        account_key, ";EndpointSuffix=core.windows.net",
        "DefaultEndpointsProtocol=https;AccountName=app;AccountKey=" + r(60, kBase64, 4) + "==;");
    const std::string sig = r(43, kBase64, 5);
    std::string encoded;
    for (char ch : sig)
        encoded += ch == '+' ? "%2B" : ch == '/' ? "%2F" : std::string(1, ch);
    add("content.azure_sas_signature",
        "https://app.blob.core.windows.net/c/f.txt?sv=2022-11-02&sp=r&s" + std::string("ig="), encoded + "%3D", "",
        "https://app.blob.core.windows.net/c/f.txt?sp=r&sig=" + encoded + "%3D");
    bare("content.azure_client_secret", r(3, kAlnum, 6) + "8Q" + "~" + r(34, kWord, 7),
         r(3, kAlnum, 6) + "8Q~" + r(20, kWord, 7));
    bare("content.google_oauth_secret", key_shape("GOC", "SPX-", 28, 8, kWord), key_shape("GOC", "SPX-", 20, 8, kWord));
    bare("content.google_oauth_token", key_shape("ya", "29.", 120, 9, kWord), key_shape("ya", "29.", 12, 9, kWord));
    bare("content.digitalocean_token", key_shape("dop", "_v1_", 64, 10, kHex), key_shape("dop", "_v2_", 64, 10, kHex));
    bare("content.alibaba_key_id", key_shape("LT", "AI", 20, 11), key_shape("LT", "AI", 8, 11));

    // Source hosting.
    bare("content.github_token", "github_" + std::string("pat_") + r(22, kAlnum, 12) + "_" + r(59, kAlnum, 13),
         "github_pat_" + r(22, kAlnum, 12) + "_" + r(50, kAlnum, 13));
    bare("content.gitlab_token", key_shape("glp", "at-", 20, 14, kWord), key_shape("glp", "at-", 12, 14, kWord));
    bare("content.gitlab_token", key_shape("gld", "t-", 20, 15, kWord), key_shape("gld", "t-", 19, 15, kWord));
    bare("content.gitlab_token", key_shape("glr", "t-", 20, 16, kWord), "glrt-xxxxxxxxxxxxxxxxxxxxxxxx");
    bare("content.gitlab_token", key_shape("glp", "tt-", 40, 17, kHex), key_shape("glp", "tt-", 39, 17, kHex));
    bare("content.gitlab_token", key_shape("GR134", "8941", 20, 18, kWord), key_shape("GR134", "8941", 10, 18, kWord));
    bare("content.bitbucket_token", key_shape("AT", "BB", 32, 19, kWord), key_shape("AT", "BB", 31, 19, kWord));
    bare("content.atlassian_token", key_shape("ATA", "TT3", 186, 20, kWord), key_shape("ATA", "TT3", 100, 20, kWord));

    // Package registries.
    bare("content.npm_token", with_checksum(std::string("np") + "m_", r(30, kAlnum, 21)),
         "npm_" + r(30, kAlnum, 21) + r(6, kAlnum, 22));  // a wrong checksum
    bare("content.pypi_token", "pypi-" + std::string("AgEIcHlwaS5vcmc") + r(120, kWord, 23),
         "pypi-AgEIcHlwaS5vcmc" + r(20, kWord, 23));
    bare("content.nuget_key", key_shape("o", "y2", 43, 24, kLowerAlnum), key_shape("o", "y2", 42, 24, kLowerAlnum));
    bare("content.rubygems_key", key_shape("ruby", "gems_", 48, 25, kHex), key_shape("ruby", "gems_", 47, 25, kHex));
    bare("content.docker_token", key_shape("dckr", "_pat_", 27, 26, kWord), key_shape("dckr", "_pat_", 20, 26, kWord));

    // AI services.
    bare("content.huggingface_token", key_shape("h", "f_", 34, 27), key_shape("h", "f_", 33, 27));
    bare("content.groq_key", key_shape("gs", "k_", 52, 28), key_shape("gs", "k_", 51, 28));
    bare("content.replicate_token", key_shape("r", "8_", 37, 29), key_shape("r", "8_", 36, 29));
    bare("content.perplexity_key", key_shape("pp", "lx-", 48, 30), key_shape("pp", "lx-", 47, 30));
    bare("content.xai_key", key_shape("xa", "i-", 80, 31), key_shape("xa", "i-", 79, 31));
    bare("content.langsmith_key", key_shape("lsv2", "_pt_", 32, 32, kHex) + "_" + r(10, kHex, 33),
         key_shape("lsv2", "_pt_", 32, 32, kHex));

    // Messaging and e-mail.
    add("content.slack_webhook", "POST https://",
        "hooks.slack." + std::string("com/services/T") + r(10, kUpperDigits, 34) + "/B" + r(10, kUpperDigits, 35) +
            "/" + r(24, kAlnum, 36),
        "", "POST https://hooks.slack.com/services/T" + r(10, kUpperDigits, 34) + "/B" + r(10, kUpperDigits, 35));
    bare("content.slack_token",
         "xa" + std::string("pp-1-A") + r(10, kUpperDigits, 37) + "-" + r(13, kDigits, 38) + "-" + r(64, kHex, 39),
         "xapp-1-A" + r(10, kUpperDigits, 37) + "-" + r(13, kDigits, 38));
    add("content.discord_webhook", "POST https://",
        "discord." + std::string("com/api/webhooks/") + r(18, kDigits, 40) + "/" + r(68, kWord, 41), "",
        "POST https://discord.com/api/webhooks/" + r(18, kDigits, 40) + "/" + r(30, kWord, 41));
    bare("content.telegram_bot_token", r(10, kDigits, 42) + ":A" + "A" + r(33, kWord, 43),
         r(10, kDigits, 42) + ":AA" + r(20, kWord, 43));
    bare("content.sendgrid_key", key_shape("S", "G.", 22, 44, kWord) + "." + r(43, kWord, 45),
         key_shape("S", "G.", 22, 44, kWord) + "." + r(40, kWord, 45));
    bare("content.mailgun_key", key_shape("ke", "y-", 32, 46, kHex), key_shape("ke", "y-", 31, 46, kHex));
    bare("content.mailchimp_key", r(32, kHex, 47) + "-u" + "s21", r(31, kHex, 47) + "-us21");
    bare("content.brevo_key", key_shape("xkey", "sib-", 64, 48, kHex) + "-" + r(16, kAlnum, 49),
         key_shape("xkey", "sib-", 64, 48, kHex));

    // Payments.
    bare("content.stripe_key", key_shape("sk", "_test_", 24, 50), "sk_test_" + std::string("xxxxxxxxxxxxxxxxxxxxxxxx"));
    bare("content.stripe_key", key_shape("rk", "_live_", 24, 51), key_shape("rk", "_live_", 12, 51));
    bare("content.stripe_key", key_shape("wh", "sec_", 32, 52), key_shape("wh", "sec_", 20, 52));
    bare("content.square_token", key_shape("sq0", "atp-", 22, 53, kWord), key_shape("sq0", "atp-", 21, 53, kWord));
    bare("content.square_token", key_shape("sq0", "csp-", 43, 54, kWord), key_shape("sq0", "csp-", 30, 54, kWord));
    bare("content.braintree_token",
         "access_token" + std::string("$production$") + r(16, kLowerAlnum, 55) + "$" + r(32, kHex, 56),
         "access_token$production$" + r(16, kLowerAlnum, 55));

    // Developer services.
    bare("content.linear_key", key_shape("lin", "_api_", 40, 57), key_shape("lin", "_api_", 39, 57));
    bare("content.notion_token", key_shape("nt", "n_", 46, 58), key_shape("nt", "n_", 45, 58));
    bare("content.postman_key", key_shape("PM", "AK-", 24, 59, kHex) + "-" + r(34, kHex, 60),
         key_shape("PM", "AK-", 24, 59, kHex) + "-" + r(33, kHex, 60));
    bare("content.sentry_token", key_shape("sntr", "yu_", 64, 61, kHex), key_shape("sntr", "yu_", 63, 61, kHex));
    bare("content.newrelic_key", key_shape("NR", "AK-", 27, 62, kUpperDigits),
         key_shape("NR", "AK-", 26, 62, kUpperDigits));
    bare("content.grafana_token", key_shape("gl", "sa_", 32, 63) + "_" + r(8, kHex, 64),
         key_shape("gl", "sa_", 32, 63));
    bare("content.vault_token", key_shape("hv", "s.", 95, 65, kWord), key_shape("hv", "s.", 24, 65, kWord));
    bare("content.terraform_token", r(14, kAlnum, 66) + ".atlas" + "v1." + r(67, kWord, 67),
         r(14, kAlnum, 66) + ".atlasv1." + r(30, kWord, 67));
    bare("content.doppler_token", key_shape("dp.", "pt.", 43, 68), key_shape("dp.", "pt.", 30, 68));
    bare("content.pulumi_token", key_shape("pu", "l-", 40, 69, kHex), key_shape("pu", "l-", 39, 69, kHex));
    bare("content.shopify_token", key_shape("shp", "at_", 32, 70, kHex), key_shape("shp", "at_", 31, 70, kHex));
    bare("content.hubspot_token", "pat-" + std::string("na1-") + uuid(71), "pat-na1-" + uuid(71).substr(0, 30));
    bare("content.databricks_token", key_shape("da", "pi", 32, 72, kHex), key_shape("da", "pi", 31, 72, kHex));

    // More prefixed tokens of one run: the body's length, then one that
    // is too short.
    struct Prefixed {
        const char* id;
        const char* head;
        const char* tail;
        std::size_t length, too_short;
        std::string_view alphabet;
    };
    static const Prefixed kPrefixed[] = {
        {"content.clojars_token", "CLOJ", "ARS_", 60, 59, kLowerAlnum},
        {"content.tavily_key", "tv", "ly-", 40, 31, kWord},
        {"content.pinecone_key", "pc", "sk_", 60, 39, kWord},
        {"content.shippo_token", "shippo_", "live_", 40, 39, kHex},
        {"content.heroku_key", "HR", "KU-", 60, 59, kWord},
        {"content.netlify_token", "nf", "p_", 36, 35, kAlnum},
        {"content.supabase_key", "sb", "p_", 40, 39, kHex},
        {"content.planetscale_token", "pscale", "_tkn_", 43, 31, kWord},
        {"content.figma_token", "fi", "gd_", 45, 39, kWord},
        {"content.contentful_token", "CF", "PAT-", 43, 42, kWord},
        {"content.dropbox_token", "s", "l.", 140, 129, kWord},
        {"content.buildkite_token", "bk", "ua_", 40, 39, kHex},
        {"content.typeform_token", "tf", "p_", 44, 39, kWord},
        {"content.prefect_key", "pn", "u_", 36, 35, kAlnum},
        {"content.readme_key", "rd", "me_", 70, 69, kLowerAlnum},
        {"content.sourcegraph_token", "sg", "p_", 40, 39, kWord},
        {"content.frameio_token", "fio", "-u-", 64, 63, kWord},
        {"content.easypost_key", "EZ", "AK", 54, 53, kAlnum},
        {"content.duffel_token", "duffel_", "test_", 43, 42, kWord},
        {"content.tailscale_key", "tskey", "-", 50, 29, kWord},
        {"content.yandex_key", "AQ", "VN", 36, 34, kWord},
    };
    std::uint32_t seed = 300;
    for (const Prefixed& t : kPrefixed) {
        ++seed;
        bare(t.id, key_shape(t.head, t.tail, t.length, seed, t.alphabet),
             key_shape(t.head, t.tail, t.too_short, seed, t.alphabet));
    }
    bare("content.dynatrace_token",
         "dt0" + std::string("c01.") + r(24, kUpperDigits, 320) + "." + r(64, kUpperDigits, 321),
         "dt0c01." + r(24, kUpperDigits, 320) + "." + r(60, kUpperDigits, 321));
    bare("content.flutterwave_key", "FLW" + std::string("SECK-") + r(32, kHex, 322) + "-X",
         "FLWSECK-" + r(32, kHex, 322) + "-Y");

    // Password managers.
    bare("content.onepassword_token", "op" + std::string("s_eyJ") + r(300, kWord, 73), "ops_eyJ" + r(20, kWord, 73));
    bare("content.onepassword_secret_key",
         "A3-" + r(6, kUpperDigits, 74) + "-" + r(6, kUpperDigits, 75) + "-" + r(5, kUpperDigits, 76) + "-" +
             r(5, kUpperDigits, 77) + "-" + r(5, kUpperDigits, 78) + "-" + r(5, kUpperDigits, 79),
         "A3-" + r(6, kUpperDigits, 74) + "-" + r(6, kUpperDigits, 75));

    // Shapes of any provider.
    const std::string pass = r(14, kAlnum, 80);
    add("content.url_password", "git clone ", "https://deploy:" + pass + "@git.internal.net/app.git", "",
        "git clone https://deploy@git.internal.net/app.git and https://host:8080/a@b");
    add("content.url_password", "", "amqp+ssl://svc:" + pass + "@queue:5671", " up",
        "amqp+ssl://svc:${QUEUE_PASSWORD}@queue:5671");
    const std::string bearer = r(40, kAlnum, 81);
    add("content.authorization_header", "curl -H 'Authorization: Bearer ", bearer, "' https://api.internal",
        "curl -H 'Authorization: Bearer $TOKEN' https://api.internal");
    add("content.authorization_header", "Authorization: Basic ", "ZGVwbG95OnM0bHR5LXBhc3M=", "",
        "Authorization: Basic " + r(24, kAlnum, 82) + "\x01");
    add("content.authorization_header", "  headers: {authorization: \"token ", bearer, "\"}",
        "  headers: {authorization: \"token shortone\"}");
    add("content.user_password_argument", "curl -u admin:", pass, " https://api.internal",
        "docker run -u 1000:1000 image && curl -u \"$USER:$PASS\" x");
    add("content.user_password_argument", "curl --user=ci:", pass, " https://x", "curl --user ci https://x");
    const std::string hex_key = r(32, kHex, 83);
    add("content.provider_named_secret", "BITTREX_API_KEY=", hex_key, "",
        "BITTREX_API_KEY=${BITTREX_KEY} and MONKEY_KEY=" + hex_key);
    add("content.provider_named_secret", "  \"sentryAuthKey\": \"", pass + "x9", "\",",
        "  \"sentryAuthKey\": process.env.SENTRY_KEY,");
    add("content.provider_named_secret", "datadog.api-key: ", hex_key, "", "datadog.api-key: your_datadog_key_here");
    return c;
}

const SafeGuardFinding* blocking_finding(const SafeGuardResult& r, std::string_view detector) {
    for (const SafeGuardFinding& f : r.findings) {
        if (f.blocking == 1 && f.detector == detector) return &f;
    }
    return nullptr;
}

}  // namespace

// Every format is blocked with the family's id and kind, the value masked
// where it stands; every near miss passes the review.
TEST(SafeGuardFamilies, EachFormatBlocksAndItsNearMissDoesNot) {
    const std::string mask(kSafeGuardMask);
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.detector) + " [" + c.line + "]");
        const SafeGuardResult r = scan_content(DetectorSet{}, "terminal-transcript", c.line);
        const SafeGuardFinding* f = blocking_finding(r, c.detector);
        ASSERT_NE(f, nullptr) << (r.findings.empty() ? "nothing" : r.findings[0].detector);
        const std::size_t at = c.line.find(c.value);
        EXPECT_EQ(f->column, at + 1);
        EXPECT_EQ(f->fingerprint, fingerprint(c.value));
        // Other findings of the line (a quoted literal around the value)
        // may widen the mask, never reveal the value.
        EXPECT_EQ(f->preview.find(c.value), npos);
        EXPECT_NE(f->preview.find(mask), npos);
        if (r.findings.size() == 1 && c.line.size() - c.value.size() + mask.size() <= kPreviewLimit) {
            EXPECT_EQ(f->preview, c.line.substr(0, at) + mask + c.line.substr(at + c.value.size()));
        }
        EXPECT_FALSE(passes_quick_exit(c.line));
        EXPECT_TRUE(blocked(c.line));
        JsonValue out;
        EXPECT_FALSE(review(c.miss, out))
            << "near miss [" << c.miss << "] " << (out.size() ? out.at(0).get("detector").as_string() : "");
    }
}

namespace {

// Output that build tools, package managers and test runs print: digests,
// integrity hashes, identifiers, encoded images and maps, minified code,
// random fixtures. None of it is a credential.
std::string build_output() {
    std::string t;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::uint32_t s = 1000 + i * 10;
        t += "      \"integrity\": \"sha512-" + r(86, kBase64, s) + "==\",\n";
        t += "      \"resolved\": \"https://registry.npmjs.org/left-pad/-/left-pad-1." + std::to_string(i) +
             ".0.tgz\",\n";
        t += "commit " + r(40, kHex, s + 1) + "\nMerge: " + r(7, kHex, s + 2) + " " + r(7, kHex, s + 3) + "\n";
        t += "sha256:" + r(64, kHex, s + 4) + ": Pull complete\n";
        t += "Digest: sha256:" + r(64, kHex, s + 5) + "\n";
        t += "ghcr.io/org/app@sha256:" + r(64, kHex, s + 6) + "\n";
        t += "request " + uuid(s + 7) + " finished in 12ms\n";
        t += "  <img src=\"data:image/png;base64,iVBORw0KGgo" + r(300, kBase64, s + 8) + "=\">\n";
        // Token prefixes inside base64, next to its '+' and '='.
        t += "  background: url(data:image/gif;base64,R0lGOD" + r(40, kBase64, s + 23) + "+EAAA" +
             r(60, kWord, s + 24) + "+" + r(20, kBase64, s + 25) + "/" + r(40, kWord, s + 26) + "+AROA" +
             r(16, kUpperDigits, s + 27) + "==);\n";
        t += "//# sourceMappingURL=data:application/json;charset=utf-8;base64,eyJ2ZXJzaW9uIjozLCJzb3VyY2VzIjpb" +
             r(400, kBase64, s + 9) + "\n";
        t += "!function(e,t){\"object\"==typeof exports?module.exports=t():e.lib=t()}(this,function(){var "
             "n={key:\"" +
             r(12, kAlnum, s + 10) + "\",token:e.token||null,auth:function(u,p){return u+\":\"+p}};return n});\n";
        t += "fixture seed=" + std::to_string(s) + " data=" + r(64, kAlnum, s + 11) + " ok\n";
        t += "  " + r(20, kWord, s + 12) + "  " + r(44, kBase64, s + 13) + "\n";
        t += "go: downloading golang.org/x/sys v0.0.0-20230" + std::to_string(100 + i) + "-" + r(12, kHex, s + 14) +
             "\n";
        t += "h1:" + r(43, kBase64, s + 15) + "=\n";
        t += "ETag: W/\"" + r(27, kWord, s + 16) + "\"  x-request-id: " + r(32, kHex, s + 17) + "\n";
        t += "    at async Promise.all (index 0) https://cdn.example.org/app." + r(8, kHex, s + 18) +
             ".js:1:" + std::to_string(2000 + i) + "\n";
        t += "Authorization: Bearer " + std::string("${TOKEN}") + "   # set by the CI\n";
        t += "  key = \"" + r(8, kAlnum, s + 19) + "\"  monkey_key=" + r(20, kAlnum, s + 20) + "\n";
        t += "-----BEGIN CERTIFICATE-----\nMIIB" + r(60, kBase64, s + 21) + "\n-----END CERTIFICATE-----\n";
        t += "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + r(43, kBase64, s + 22) + " dev@laptop\n";
        t += "docker run -u 1000:1000 -v $PWD:/src image:latest && curl -u \"$USER:$TOKEN\" https://x.internal\n";
        t += "git remote -v  origin  https://git.internal.net/app.git (fetch)  ssh://git@host:22/app\n";
    }
    return t;
}

}  // namespace

// Real build output stays readable: nothing in it blocks the review.
TEST(SafeGuardFamilies, BuildOutputPasses) {
    const std::string text = build_output();
    JsonValue out;
    EXPECT_FALSE(review(text, out)) << (out.size() ? out.at(0).get("detector").as_string() + " " +
                                                         out.at(0).get("preview").as_string()
                                                   : "");
}

// The keyword pass finds exactly what a plain search for each keyword
// finds, on lines made of keyword pieces, letter cases flipped.
TEST(SafeGuardFamilies, KeywordPassAgreesWithPlainSearch) {
    // "key" and "key-" start at the same place: by index there.
    const std::vector<KeywordSet::Keyword> words = {
        {"ghp_", false}, {"glpat-", false}, {"key", true}, {"-----BEGIN ", false},
        {"://", false},  {"key-", false},   {"ke", true} /* rejected below */};
    EXPECT_THROW(KeywordSet(std::span(words)), std::invalid_argument);
    // Many keywords on one pair of bytes ("gl", "t-", "ke", "k_"), where the
    // bytes beside the pair choose which to compare, any case included.
    const std::vector<KeywordSet::Keyword> crowded = {
        {"glpat-", false},   {"gldt-", false}, {"glrt-", false},    {"glsoat-", false}, {"glft-", false},
        {"glptt-", false},   {"key", true},    {"token", true},     {"apikey", true},   {"accountkey=", true},
        {"xkeysib-", false}, {"sk_", false},   {"rk_live_", false}, {"pk_", false},     {"gsk_", false}};
    struct Trial {
        std::vector<KeywordSet::Keyword> keywords;
        std::vector<std::string_view> pieces;
    };
    const Trial trials[] = {
        {std::vector<KeywordSet::Keyword>(words.begin(), words.end() - 1),
         {"ghp_", "GHP_", "glpat-", "gl", "pat-", "KEY", "kEy", "k", "ey", "-----BEGIN ", "-----", "BEGIN", ":/", "/",
          "://", "x", " ", "-", "key-"}},
        {crowded,
         {"gl",  "pat-", "dt-",     "soat-", "t-",       "ft-", "glptt-", "KE",       "ke", "Y", "y", "to", "TO",
          "api", "ApI",  "account", "=",     "xkeysib-", "x",   "sk_",    "rk_live_", "pk", "_", "g", "k",  " "}},
    };
    std::mt19937 rng(91);
    for (const Trial& trial : trials) {
        const KeywordSet set{std::span(trial.keywords)};
        for (int i = 0; i < 5000; ++i) {
            std::string line;
            for (std::size_t n = rng() % 12; n > 0; --n)
                line += trial.pieces[rng() % trial.pieces.size()];
            std::vector<std::pair<std::size_t, std::size_t>> fast, plain;
            set.scan(line, [&](std::size_t k, std::size_t at) {
                fast.emplace_back(at, k);
                return false;
            });
            for (std::size_t at = 0; at < line.size(); ++at) {
                for (std::size_t k = 0; k < trial.keywords.size(); ++k) {
                    const std::string_view w = trial.keywords[k].text;
                    const std::string_view here = std::string_view(line).substr(at, w.size());
                    if (trial.keywords[k].any_case ? ascii_iequal(here, w) : here == w) plain.emplace_back(at, k);
                }
            }
            ASSERT_EQ(fast, plain) << line;
            EXPECT_EQ(set.any(line), !plain.empty()) << line;
        }
    }
}

// A family finding needs its keyword: lines cut from the table's tokens
// never give a finding where the quick exit would have passed the text.
// Runs remembered from one keyword's reading to the next change nothing.
TEST(SafeGuardFamilies, QuickExitNeverHidesAFamilyFinding) {
    std::mt19937 rng(92);
    const std::vector<Case> table = cases();
    int found = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string line = table[rng() % table.size()].line;
        for (std::size_t cuts = rng() % 4; cuts > 0 && !line.empty(); --cuts) {
            const std::size_t at = rng() % line.size();
            if (rng() % 2)
                line.erase(at, 1 + rng() % 3);
            else
                line[at] = "=:'\" .-_@/kKAaQ~3\r"[rng() % 18];
        }
        std::vector<FamilyFinding> f, alone;
        find_family_credentials(line, f);
        find_family_credentials_unshared(line, alone);
        ASSERT_EQ(f.size(), alone.size()) << line;
        for (std::size_t k = 0; k < f.size(); ++k) {
            EXPECT_STREQ(f[k].detector, alone[k].detector) << line;
            EXPECT_EQ(f[k].position, alone[k].position) << line;
            EXPECT_EQ(f[k].length, alone[k].length) << line;
        }
        found += f.empty() ? 0 : 1;
        if (!f.empty()) {
            ASSERT_TRUE(may_hold_family_credential(line)) << line;
        }
        if (passes_quick_exit(line)) {
            EXPECT_TRUE(f.empty()) << line;
            EXPECT_TRUE(scan_every_line(content_detectors(), "terminal-transcript", line).findings.empty()) << line;
        }
    }
    EXPECT_GT(found, 5000);  // the cuts left most tokens whole, so the check ran
}

// Lines of one keyword or shape repeated finish with nothing found.
TEST(SafeGuardFamilies, RepeatedKeywordsFindNothing) {
    for (const char* unit : {"glpat-", "pypi-AgEIcHlwaS5vcmc", "key=", " a_key=", "-----BEGIN ", "://a:", "a://b:c",
                             "Authorization: ", "bearer ", "-u a:", "A3-AAAAAA-", "0Q~", ":AA", "-us1",
                             "sig=", "AccountKey=", "ops_eyJ", "sl.", "hooks.slack.com/services/"}) {
        std::string line;
        while (line.size() < (1u << 18))
            line += unit;
        std::vector<FamilyFinding> f;
        find_family_credentials(line, f);
        EXPECT_TRUE(f.empty()) << unit << " " << (f.empty() ? "" : f[0].detector);
    }
}
