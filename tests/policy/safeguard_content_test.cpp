// The content review: what each detector flags on a line (and what it must
// not), previews shared by a line's findings, the 128 cap, the quick exit,
// bounded time on hostile lines, and a line the engine gives up on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "broker/policy/safeguard_review.h"
#include "broker/policy/safeguard_text.h"
#include "tests/policy/data_folder.h"
#include "tests/policy/key_shapes.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

using K = DetectorKind;

// Reviews as the terminal tool does, under the default settings: a data
// folder without a settings file.
bool review(std::string_view text, JsonValue& out) {
    static const MemoryData data;
    return review_text(data.paths(), data.files(), text, out);
}
const std::string M(kSafeGuardMask);
const char* const kTerminal = "terminal-transcript";

struct Expected {
    const char* detector;
    DetectorKind kind;
    std::uint64_t column;
    std::int32_t blocking;
    std::string value;  // fingerprinted
    std::string preview;
};

SafeGuardResult scan(const std::string& text, const char* source = kTerminal) {
    return scan_content(DetectorSet{}, source, text);
}

void expect_findings(const std::string& line, const std::vector<Expected>& expected, const char* source = kTerminal) {
    const SafeGuardResult r = scan(line, source);
    ASSERT_EQ(r.findings.size(), expected.size()) << line;
    EXPECT_EQ(r.content_flagged, !expected.empty());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SafeGuardFinding& f = r.findings[i];
        const Expected& e = expected[i];
        EXPECT_EQ(f.detector, e.detector) << line;
        EXPECT_EQ(f.kind, e.kind) << line;
        EXPECT_EQ(f.source, source);
        EXPECT_EQ(f.line, 1u);
        EXPECT_EQ(f.column, e.column) << line;
        EXPECT_EQ(f.blocking, e.blocking) << line;
        EXPECT_EQ(f.fingerprint, fingerprint(e.value)) << line;
        EXPECT_EQ(f.preview, e.preview) << line;
    }
}

std::string jwt_shape(std::uint32_t seed) {
    const std::string_view b64url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    return "ey" + random_text(18, b64url, seed) + "." + random_text(30, b64url, seed + 1) + "." +
           random_text(43, b64url, seed + 2);
}

}  // namespace

TEST(SafeGuardContent, ProviderAndCloudDetectors) {
    const std::string openai =
        key_shape("sk-", "proj-", 24, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
    const std::string slack = key_shape("xox", "b-", 30, 2);
    const std::string stripe = key_shape("sk_", "live_", 24, 3);
    const std::string google = key_shape("AI", "za", 35, 4);
    const std::string aws_id = key_shape("AK", "IA", 16, 5, kUpperDigits);
    const std::string aws_temp = key_shape("AS", "IA", 16, 6, kUpperDigits);
    const std::string secret = random_text(40, kBase64, 7);
    const std::string session = random_text(120, kBase64, 8);
    const std::string jwt = jwt_shape(9);

    expect_findings("export OPENAI_API_KEY=" + openai, {{"content.provider_credential", K::provider_credential, 23, 1,
                                                         openai, "export OPENAI_API_KEY=" + M}});
    expect_findings(
        "slack " + slack + " stripe " + stripe,
        {{"content.provider_credential", K::provider_credential, 7, 1, slack, "slack " + M + " stripe " + M},
         {"content.provider_credential", K::provider_credential, 7 + slack.size() + 8, 1, stripe,
          "slack " + M + " stripe " + M}});
    // Google keys are exactly 35 after the prefix: a longer run is cut.
    expect_findings("key=" + google + "ZZ",
                    {{"content.provider_credential", K::provider_credential, 5, 1, google, "key=" + M + "ZZ"}});
    expect_findings("id " + aws_id + " / " + aws_temp,
                    {{"content.cloud_access_key", K::cloud_credential, 4, 1, aws_id, "id " + M + " / " + M},
                     {"content.cloud_access_key", K::cloud_credential, 3 + aws_id.size() + 3 + 1, 1, aws_temp,
                      "id " + M + " / " + M}});
    expect_findings("AWS_Secret_Access_Key = " + secret, {{"content.aws_secret_access_key", K::cloud_credential, 25, 1,
                                                           secret, "AWS_Secret_Access_Key = " + M}});
    // The quoted token is also a random-looking literal assigned to a
    // credential name: three findings, one shared preview.
    const std::string session_preview = "aws_session_token: '" + M + "'";
    expect_findings("aws_session_token: '" + session + "'",
                    {{"content.aws_session_token", K::cloud_credential, 21, 1, session, session_preview},
                     {"content.high_entropy", K::high_entropy, 21, 0, session, session_preview},
                     {"content.hardcoded_credential", K::hardcoded_credential, 21, 1, session, session_preview}});
    expect_findings("-----BEGIN OPENSSH PRIVATE KEY-----",
                    {{"content.private_key_pem", K::private_key, 1, 1, "-----BEGIN OPENSSH PRIVATE KEY-----", M}});
    expect_findings("Authorization: Bearer " + jwt,
                    {{"content.jwt", K::bearer_token, 23, 1, jwt, "Authorization: Bearer " + M}});
    const std::string url = "postgres://admin:" + random_text(12, kAlnum, 10) + "@db.internal:5432/app";
    expect_findings("connecting to " + url + " now",
                    {{"content.connection_string", K::connection_string, 15, 1, url, "connecting to " + M + " now"}});
    // Not private keys, not URLs with a password, documentation examples.
    for (const std::string& quiet :
         {std::string("-----BEGIN PUBLIC KEY-----"),
          std::string("see https://user@example.org/x and redis://localhost:6379"),
          std::string("AKIA") + "IOSFODNN7" + "EXAMPLE", std::string("sk-") + "short"}) {
        expect_findings(quiet, {});
    }
}

TEST(SafeGuardContent, EveryGithubPrefixKeepsTheTextFromTheQuickExit) {
    for (const char* type : {"p_", "o_", "u_", "s_", "r_"}) {
        const std::string token = key_shape("gh", type, 36, 12);
        EXPECT_FALSE(passes_quick_exit(token)) << type;
        expect_findings(token, {{"content.provider_credential", K::provider_credential, 1, 1, token, M}});
    }
}

TEST(SafeGuardContent, QuickExit) {
    EXPECT_TRUE(passes_quick_exit("build finished in 3.2 seconds\nall good\n"));
    // Each needs one detector's features: a quote (literals, quoted
    // members), two dots (tokens), a credential word with an operator,
    // a key prefix, a URL with a user.
    for (const char* busy : {"it's", "a.b.c", "PassWord: 1", "see https://me@x", "ASIA", "AIza", "private_key=1",
                             "APIKEY=1", "Client-Secret = x", "-----BEGIN "}) {
        EXPECT_FALSE(passes_quick_exit(busy)) << busy;
    }
    // Words alone, without what would make them a finding.
    for (const char* calm : {"aiza", "PassWord", "see https://x", "private key", "token 1"})
        EXPECT_TRUE(passes_quick_exit(calm)) << calm;
}

TEST(SafeGuardContent, HardcodedCredentials) {
    expect_findings(R"(password = "hunter2horse")", {{"content.hardcoded_credential", K::hardcoded_credential, 13, 1,
                                                      "hunter2horse", "password = \"" + M + "\""}});
    for (const char* placeholder : {"changeme", "<your key>", "${DB_PASS}", "xxxxxxxx"}) {
        expect_findings(std::string("password = \"") + placeholder + "\"", {});
    }
    expect_findings(R"(const token = process.env.TOKEN || "s3cr3tvalu3z";)",
                    {{"content.hardcoded_credential_fallback", K::hardcoded_credential, 37, 1, "s3cr3tvalu3z",
                      "const token = process.env.TOKEN || \"" + M + "\";"}});
    // Cut at the first top-level comma: the second literal is not assigned.
    expect_findings(R"(let db_password = "Zq8wLm3Rt", user = "admin")",
                    {{"content.hardcoded_credential", K::hardcoded_credential, 20, 1, "Zq8wLm3Rt",
                      "let db_password = \"" + M + "\", user = \"admin\""}});
    expect_findings(R"(  {"client_secret": "q8ZrT5vLm2Pw"})",
                    {{"content.hardcoded_credential", K::hardcoded_credential, 22, 1, "q8ZrT5vLm2Pw",
                      "  {\"client_secret\": \"" + M + "\"}"}});
    expect_findings(R"($GITHUB_TOKEN = 'abc\'def9')", {{"content.hardcoded_credential", K::hardcoded_credential, 18, 1,
                                                        "abc'def9", "$GITHUB_TOKEN = '" + M + "'"}});
    // Unquoted values count in configuration files, and in terminal text
    // after '=' (a printed .env file, the environment); nowhere else.
    for (const char* source : {"conf/app.ini", kTerminal}) {
        expect_findings(
            "api_key = abcDEF123456",
            {{"content.hardcoded_credential", K::hardcoded_credential, 11, 1, "abcDEF123456", "api_key = " + M}},
            source);
    }
    expect_findings("api_key = abcDEF123456", {}, "src/settings.json");
    expect_findings("api_key: abcDEF123456", {});
    // Not credential names, or nested in a call.
    expect_findings(R"(tokens = "abcdefgh1")", {});
    expect_findings(R"(password = f("abcdefgh1"))", {});
}

TEST(SafeGuardContent, FalsePositiveTraps) {
    const std::string sri = "sha384-" + random_text(64, kBase64, 21);
    const std::string mix = random_text(40, kAlnum, 22);
    expect_findings("id = \"123e4567-e89b-42d3-a456-426614174000\"", {});
    expect_findings("sum = \"" + random_text(64, "0123456789abcdef", 23) + "\"", {});
    // Random-looking literals are reported, but do not block a review.
    expect_findings("<script integrity=\"" + sri + "\">",
                    {{"content.high_entropy", K::high_entropy, 20, 0, sri, "<script integrity=\"" + M + "\">"}});
    expect_findings("x = '" + mix + "'", {{"content.high_entropy", K::high_entropy, 6, 0, mix, "x = '" + M + "'"}});
    JsonValue out;
    EXPECT_FALSE(review("x = '" + mix + "'", out));
    EXPECT_EQ(out.size(), 0u);
    expect_findings("password = \"${VAR}\" token='<your token>' secret=`changeme`", {});
}

TEST(SafeGuardContent, FindingsOfALineShareOnePreview) {
    const std::string gh = key_shape("gh", "p_", 36, 31);
    const std::string mix = random_text(40, kAlnum, 32);
    // A blocking finding, then a non-blocking one recorded after it: both
    // previews hide both values.
    const std::string line = "t " + gh + " x = \"" + mix + "\"";
    const std::string preview = "t " + M + " x = \"" + M + "\"";
    expect_findings(line, {{"content.provider_credential", K::provider_credential, 3, 1, gh, preview},
                           {"content.high_entropy", K::high_entropy, 3 + gh.size() + 6, 0, mix, preview}});
    // Overlapping values (a key inside a flagged literal) share one mask.
    const std::string both = "token = \"" + gh + "\"";
    const std::string masked = "token = \"" + M + "\"";
    expect_findings(both, {{"content.provider_credential", K::provider_credential, 10, 1, gh, masked},
                           {"content.high_entropy", K::high_entropy, 10, 0, gh, masked},
                           {"content.hardcoded_credential", K::hardcoded_credential, 10, 1, gh, masked}});
}

TEST(SafeGuardContent, LinesAndCap) {
    // Line numbers, CR LF, a final empty line.
    const std::string gh = key_shape("gh", "p_", 36, 41);
    const SafeGuardResult r = scan("one\r\n\r\n" + gh + "\r\n");
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].line, 3u);
    EXPECT_EQ(r.findings[0].preview, M);

    std::string many;
    for (int i = 0; i < 200; ++i)
        many += key_shape("gh", "p_", 36, 1000 + static_cast<std::uint32_t>(i)) + "\n";
    const SafeGuardResult capped = scan(many);
    ASSERT_EQ(capped.findings.size(), 128u);
    for (std::size_t i = 0; i < 128; ++i)
        EXPECT_EQ(capped.findings[i].line, i + 1);

    // The cap falls inside a line: the values no longer recorded are still
    // masked in the preview of the one that was.
    std::string edge;
    for (int i = 0; i < 127; ++i)
        edge += key_shape("gh", "p_", 36, 2000 + static_cast<std::uint32_t>(i)) + "\n";
    const std::string a = key_shape("gh", "p_", 36, 3001), b = key_shape("gh", "o_", 36, 3002),
                      c = key_shape("AK", "IA", 16, 3003, kUpperDigits);
    edge += a + " " + b + " " + c + "\n";
    const SafeGuardResult at_cap = scan(edge);
    ASSERT_EQ(at_cap.findings.size(), 128u);
    EXPECT_EQ(at_cap.findings.back().line, 128u);
    EXPECT_EQ(at_cap.findings.back().preview, M + " " + M + " " + M);
}

// A list filled with findings that do not block (a lockfile's hashes)
// must not hide a credential further on: every line is read, and the
// review names the first blocking finding past the list.
TEST(SafeGuardContent, BlockingFindingPastAFullList) {
    std::string lockfile;
    for (int i = 0; i < 140; ++i)
        lockfile += "      \"integrity\": \"sha512-" + random_text(86, kBase64, 4000 + static_cast<std::uint32_t>(i)) +
                    "==\",\n";
    const std::string key_id = key_shape("AK", "IA", 16, 4201, kUpperDigits);
    const std::string secret = random_text(40, kBase64, 4202);
    const std::string credentials =
        "[default]\naws_access_key_id = " + key_id + "\naws_secret_access_key = " + secret + "\n";

    const SafeGuardResult r = scan(lockfile + credentials);
    ASSERT_EQ(r.findings.size(), kMaxSafeGuardFindings);
    for (const SafeGuardFinding& f : r.findings)
        EXPECT_EQ(f.blocking, 0);
    EXPECT_EQ(r.unlisted_blocking, 2u);
    ASSERT_TRUE(r.first_unlisted_blocking.has_value());
    const SafeGuardFinding& first = *r.first_unlisted_blocking;
    EXPECT_EQ(first.detector, "content.cloud_access_key");
    EXPECT_EQ(first.kind, K::cloud_credential);
    EXPECT_EQ(first.line, 142u);
    EXPECT_EQ(first.column, 21u);
    EXPECT_EQ(first.fingerprint, fingerprint(key_id));
    EXPECT_EQ(first.preview, "aws_access_key_id = " + M);

    JsonValue out;
    ASSERT_TRUE(review(lockfile + credentials, out));
    using Listed = std::vector<std::pair<std::string, std::string>>;
    auto listed = [](const JsonValue& v) {
        Listed l;
        for (const JsonValue& item : v.elements())
            l.emplace_back(item.get("detector").as_string(), item.get("preview").as_string());
        return l;
    };
    EXPECT_EQ(listed(out), (Listed{{"content.cloud_access_key", "aws_access_key_id = " + M}}));
    // The lockfile alone still passes; a blocking finding inside the list
    // is reported as before, without the ones past it.
    EXPECT_FALSE(review(lockfile, out));
    const std::string gh = key_shape("gh", "p_", 36, 4203);
    ASSERT_TRUE(review(gh + "\n" + lockfile + credentials, out));
    EXPECT_EQ(listed(out), (Listed{{"content.provider_credential", M}}));
}

// Hostile lines finish quickly and give exactly what every expression
// would give; none of them holds a credential.
TEST(SafeGuardContent, HostileLinesStayBounded) {
    const std::size_t n = 1 << 20;
    std::vector<std::string> lines = {std::string(n, 'a'), std::string(n, ','), std::string(n, '"'),
                                      std::string(n, '\'')};
    std::string pairs;
    while (pairs.size() < n)
        pairs += "a=";
    lines.push_back(pairs);
    std::string list;  // an identifier list ending in an operator
    while (list.size() < n)
        list += "a,";
    lines.push_back(list + "x:y");
    std::string urls;  // many URLs without a host after the password
    while (urls.size() < n)
        urls += "redis://a:";
    lines.push_back(urls + " @");
    lines.push_back(std::string(n, 'a') + ".." + std::string(n, 'b'));
    std::string keys;  // many quoted keys, never followed by a value
    while (keys.size() < n)
        keys += "{'a' ";
    lines.push_back(keys + ":\r");
    // Many candidate assignments or members, none of which can match
    // because a carriage return follows them all.
    for (const char* unit : {"\"a\":1,", " a=", "\"token\":1,", " token= ", "{'secret' :x"}) {
        std::string units;
        while (units.size() < n)
            units += unit;
        lines.push_back(units + "\rx");
    }
    for (const std::string& line : lines) {
        JsonValue out;
        EXPECT_FALSE(review("'" + line, out)) << line.substr(0, 16);
        EXPECT_EQ(scan("'" + line).findings.size(), 0u) << line.substr(0, 16);
    }
}

// A line the engine cannot finish is withheld as if flagged.
TEST(SafeGuardContent, EngineGivingUpBlocksTheLine) {
    const LineExpression slow("(a|aa)*c", LetterCase::sensitive);
    const std::vector<ContentDetector> detectors = {
        {"content.test_slow", K::connection_string, DetectorRole::value, &slow, 0, nullptr}};
    std::vector<PatternMatch> matches;
    const std::string hostile(100000, 'a');
    ASSERT_FALSE(slow.find_all(hostile, nullptr, matches));

    const std::string gh = key_shape("gh", "p_", 36, 51);
    const SafeGuardResult r = scan_content_with(detectors, kTerminal, "fine 'x'\n" + gh + " " + hostile + "\n");
    ASSERT_EQ(r.findings.size(), 1u);
    const SafeGuardFinding& f = r.findings[0];
    EXPECT_EQ(f.detector, "content.test_slow");
    EXPECT_EQ(f.line, 2u);
    EXPECT_EQ(f.column, 1u);
    EXPECT_EQ(f.blocking, 1);
    EXPECT_EQ(f.kind, K::connection_string);
    EXPECT_EQ(f.preview, M);  // nothing of the line shows
    EXPECT_EQ(f.fingerprint, fingerprint(gh + " " + hostile));
    EXPECT_NE(std::find(r.reasons.begin(), r.reasons.end(), kIncompleteReason), r.reasons.end());
}

namespace {

// Lines made of pieces that switch the detectors' features and finders on
// and off: credential words, operators, quotes, URL parts, token runs, dots,
// line breaks.
std::string random_line(std::mt19937& rng, std::size_t pieces) {
    // '|' separates the pieces.
    static const std::vector<std::string> kPieces = [] {
        const std::string_view all =
            "a|p|_|9| |\t|$|,|{|;|=|:|\"|'|`|\r|-|.|<|>|?|c|@|/|redis://|PostgreSQL://|mysql:/|aB9_-aB9_-xY|ey|token|"
            "Secret|passw|api-key|private_key|AKIA|ASIA|AIza|sk-|sk_|xoxb-|ghp_|-----BEGIN |PRIVATE KEY-----|"
            "secret_access_key|session_token|const |ABCDEFGHIJKLMNOP|0123456789abcdef|/+=";
        std::vector<std::string> out;
        for (std::size_t b = 0, e; b <= all.size(); b = e + 1) {
            e = std::min(all.find('|', b), all.size());
            out.emplace_back(all.substr(b, e - b));
        }
        return out;
    }();
    std::string line;
    for (std::size_t i = 0; i < pieces; ++i)
        line += kPieces[rng() % kPieces.size()];
    return line;
}

std::string_view group(std::string_view line, const PatternMatch::Span& s) {
    return s.matched ? line.substr(s.begin, s.end - s.begin) : std::string_view();
}

// Lines of many candidate assignments or members with a carriage return
// near the end, the shape that once cost the square of the line's length.
std::vector<std::string> repeated_candidates(std::size_t size) {
    std::vector<std::string> lines;
    for (const char* unit : {"\"a\":1,", " a=", "\"token\":1,", " token= ", "{'secret' :x", "$api_key=v "}) {
        for (const char* tail : {"\rx", "\r", "x\r", "", "\r \t"}) {
            std::string line;
            while (line.size() < size)
                line += unit;
            lines.push_back(line + tail);
        }
    }
    return lines;
}

}  // namespace

// The anchored searches at the finders' candidates give the same captures
// as a plain search over the whole line, for every detector with a finder.
TEST(SafeGuardContent, FindersAgreeWithPlainSearch) {
    std::mt19937 rng(77);
    std::vector<std::string> lines = repeated_candidates(600);
    for (int i = 0; i < 20000; ++i) {
        std::string line = random_line(rng, rng() % 16);
        if (rng() % 4 == 0) line = line + std::string(rng() % 20, 'x') + line;  // long runs for tokens
        lines.push_back(std::move(line));
    }
    int finders = 0;
    for (const ContentDetector& d : content_detectors()) {
        if (!d.finder) continue;
        ++finders;
        for (const std::string& line : lines) {
            std::vector<PatternMatch> fast, plain;
            ASSERT_TRUE(d.expression->find_all(line, d.finder, fast));
            ASSERT_TRUE(d.expression->find_all(line, nullptr, plain));
            ASSERT_EQ(fast.size(), plain.size()) << d.id << " [" << line << "]";
            if (d.role == DetectorRole::hardcoded) {
                // The name read at the first candidate is the match's name.
                const std::size_t first = d.finder(LineView(line), 0);
                ASSERT_EQ(first == std::string_view::npos, plain.empty()) << line;
                if (!plain.empty()) {
                    EXPECT_EQ(hardcoded_name_at(line, first), group(line, plain[0].group1)) << line;
                }
            }
            for (std::size_t k = 0; k < fast.size(); ++k) {
                EXPECT_EQ(fast[k].whole.end, plain[k].whole.end) << d.id << " [" << line << "]";
                EXPECT_EQ(group(line, fast[k].group1), group(line, plain[k].group1)) << d.id << " [" << line << "]";
                EXPECT_EQ(group(line, fast[k].group2), group(line, plain[k].group2)) << d.id << " [" << line << "]";
            }
        }
    }
    EXPECT_EQ(finders, 5);  // private key boundaries, connection strings, tokens, both hard-coded forms
}

// The prefilters may let lines through that hold no match, never the
// reverse: a line without a row's features has no match of its expression
// (no quoted literal for the literal row), and a text that passes the quick
// exit gives no finding when every line is reviewed anyway.
TEST(SafeGuardContent, PrefiltersNeverHideAMatch) {
    std::mt19937 rng(78);
    // Whole matches of every row, which the random cuts below take apart.
    const std::vector<std::string> seeds = {
        key_shape("sk-", "proj-", 24, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
        key_shape("xox", "b-", 30, 2) + " " + key_shape("AI", "za", 35, 4) + " " + key_shape("gh", "p_", 36, 5),
        "-----BEGIN RSA PRIVATE KEY-----",
        key_shape("AK", "IA", 16, 6, kUpperDigits),
        "Secret_Access_Key = '" + random_text(40, kBase64, 7) + "'",
        "aws_session_token:" + random_text(90, kBase64, 8),
        "mongodb+srv://u:p4ss@host/db",
        "ey" + random_text(12, kAlnum, 9) + "." + random_text(12, kAlnum, 10) + "." + random_text(20, kAlnum, 11),
        "x = '" + random_text(40, kAlnum, 12) + "'",
        "  const db_password = \"Zq8wLm3Rt\"",
        "{\"client_secret\": \"q8ZrT5vLm2Pw\"}",
        "API-KEY=abcDEF123456",
        "$Private-Key = 'k3y' apikey: \"v\"",
    };
    const std::vector<ContentDetector>& table = content_detectors();
    std::vector<int> seen(table.size(), 0);
    for (int i = 0; i < 30000; ++i) {
        std::string line = i % 3 == 0 ? random_line(rng, 1 + rng() % 12) : seeds[rng() % seeds.size()];
        for (std::size_t cuts = rng() % 4; cuts > 0 && !line.empty(); --cuts) {
            const std::size_t at = rng() % line.size();
            if (rng() % 2)
                line.erase(at, 1 + rng() % 3);
            else
                line[at] = "=:'\" .-_@/kKcCwW\r"[rng() % 17];
        }
        const LineView view(line);
        for (std::size_t r = 0; r < table.size(); ++r) {
            const ContentDetector& d = table[r];
            bool any = false;
            if (d.expression) {
                std::vector<PatternMatch> matches;
                ASSERT_TRUE(d.expression->find_all(line, nullptr, matches));
                any = !matches.empty();
                // A hard-coded form reports only credential names.
                for (const PatternMatch& m : matches) {
                    if (d.role == DetectorRole::hardcoded && is_credential_name(group(line, m.group1))) {
                        ASSERT_TRUE(view.has(finding_features(d))) << d.id << " [" << line << "]";
                    }
                }
            } else {
                for_each_string_literal(line, false, [&](const LiteralView&) { any = true; });
            }
            if (any) {
                ASSERT_TRUE(view.has(d.features)) << d.id << " [" << line << "]";
                ++seen[r];
            }
        }
        const std::string text = i % 5 == 0 ? line + "\n" + random_line(rng, rng() % 6) : line;
        if (!passes_quick_exit(text)) continue;
        for (const char* source : {kTerminal, ".env"}) {
            const SafeGuardResult r = scan_every_line(table, source, text);
            EXPECT_TRUE(r.findings.empty()) << source << " [" << text << "] " << r.findings[0].detector;
        }
    }
    // Every row met lines it matches, so the check above was exercised.
    for (std::size_t r = 0; r < table.size(); ++r)
        EXPECT_GT(seen[r], 100) << table[r].id;
}
