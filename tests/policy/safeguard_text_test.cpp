// The text rules of the content review: literals, bare values,
// placeholders, names, config paths, entropy, fingerprints and previews.
#include <gtest/gtest.h>

#include <string>

#include "broker/policy/safeguard_text.h"
#include "tests/policy/key_shapes.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {
const std::string M(kSafeGuardMask);
}

TEST(SafeGuardText, StringLiterals) {
    // text, start, span, fallback for every literal kept
    auto lits = string_literals(R"(a = "x\"y" + 'z' || `t` + f("in") ?? `${v}` + "open)", false);
    ASSERT_EQ(lits.size(), 5u);
    EXPECT_EQ(lits[0].text, "x\"y");
    EXPECT_EQ(lits[0].start, 5u);
    EXPECT_EQ(lits[0].span, 4u);
    EXPECT_FALSE(lits[0].fallback);
    EXPECT_EQ(lits[1].text, "z");
    EXPECT_FALSE(lits[1].fallback);
    EXPECT_EQ(lits[2].text, "t");
    EXPECT_TRUE(lits[2].fallback);  // after ||
    EXPECT_EQ(lits[3].text, "in");
    EXPECT_EQ(lits[4].text, "open");  // unterminated: runs to the end
    EXPECT_EQ(lits[4].span, 4u);

    auto top = string_literals(R"(f("in"), "out", ["deep"])", true);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].text, "out");
    // A closing bracket never takes the depth below zero.
    auto unbalanced = string_literals(R"()) "a")", true);
    ASSERT_EQ(unbalanced.size(), 1u);
    // || inside brackets or quotes does not make a fallback.
    auto nested = string_literals(R"(f(a || b) "x" "||" "y")", false);
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_FALSE(nested[2].fallback);
    // A trailing backslash is dropped.
    EXPECT_EQ(string_literals("\"ab\\", false)[0].text, "ab");
}

TEST(SafeGuardText, BareValue) {
    auto v = bare_value("  abcDEF123456  # note");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "abcDEF123456");
    EXPECT_EQ(v->start, 2u);
    EXPECT_EQ(v->span, 12u);
    for (const char* none : {"", "   ", "$HOME", "%APPDATA%", "<key>", "a b", "f(x)", "# only comment", "[x]"})
        EXPECT_FALSE(bare_value(none)) << none;
    EXPECT_EQ(bare_value("v;rest")->text, "v");
}

TEST(SafeGuardText, Placeholders) {
    const struct {
        const char* value;
        bool placeholder;
    } cases[] = {
        {"", true},
        {"  ", true},
        {"<your key>", true},
        {"${DB_PASSWORD}", true},
        {"${}", false},  // too short for the ${...} rule
        {"{{ secret }}", true},
        {"xxxxxxxx", true},
        {"********", true},
        {"\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", true},
        {"Password", true},
        {"api-key", true},
        {"ChangeMe123", true},
        {"AKIAIOSFODNN7EXAMPLE", true},
        {"my_todo_list", true},
        {"hunter2horse", false},
        {"passwords", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_placeholder(c.value), c.placeholder) << c.value;
}

TEST(SafeGuardText, NamesAndConfigPaths) {
    for (const char* yes : {"GITHUB_TOKEN", "db-password", "clientSecret", "APIKEY", "aws_secret_access_key"})
        EXPECT_TRUE(is_credential_name(yes)) << yes;
    for (const char* no : {"tokens", "password_hint", "user", ""})
        EXPECT_FALSE(is_credential_name(no)) << no;
    for (const char* yes : {".env", "app/.env.local", "prod.env", "C:\\App\\Settings.INI", "a.yml", "x.properties"})
        EXPECT_TRUE(is_env_or_config_path(yes)) << yes;
    for (const char* no : {"terminal-transcript", "env", "app.json", "a.ini/x"})
        EXPECT_FALSE(is_env_or_config_path(no)) << no;
}

TEST(SafeGuardText, HighEntropy) {
    const std::string mix40 = random_text(40, kAlnum, 11);
    EXPECT_TRUE(is_high_entropy(mix40));
    EXPECT_FALSE(is_high_entropy(random_text(31, kAlnum, 11)));   // too short
    EXPECT_FALSE(is_high_entropy(random_text(513, kAlnum, 11)));  // too long
    EXPECT_TRUE(is_high_entropy(random_text(512, kAlnum, 11)));
    EXPECT_FALSE(is_high_entropy(random_text(64, "0123456789abcdef", 3)));             // digest
    EXPECT_FALSE(is_high_entropy(random_text(40, "0123456789ABCDEF", 3)));             // digest, upper case
    EXPECT_FALSE(is_high_entropy("123e4567-e89b-42d3-a456-426614174000"));             // UUID
    EXPECT_FALSE(is_high_entropy("123E4567-E89B-42D3-A456-426614174000"));             // UUID, any case
    EXPECT_FALSE(is_high_entropy(random_text(40, "abcdefghijklmnop0123456789", 5)));   // no upper case
    EXPECT_FALSE(is_high_entropy(std::string(20, 'a') + std::string(20, 'B') + "1"));  // low entropy
    EXPECT_FALSE(is_high_entropy("sample" + random_text(34, kAlnum, 2)));              // placeholder word
}

TEST(SafeGuardText, Fingerprint) {
    EXPECT_EQ(fingerprint(""), "cbf29ce484222325");
    EXPECT_EQ(fingerprint("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(fingerprint("foobar"), "85944171f73967e8");
}

TEST(SafeGuardText, Previews) {
    EXPECT_EQ(mask_preview("abc", 4, 1), "");
    EXPECT_EQ(mask_preview("abc", 3, 5), "abc" + M);
    EXPECT_EQ(mask_preview("key=VALUE;", 4, 5), "key=" + M + ";");
    EXPECT_EQ(mask_preview("abcdef", 2, 100), "ab" + M);  // clamped to the line
    // Overlapping values share one mask; touching values get one each.
    EXPECT_EQ(mask_values("0123456789", {{5, 2}, {1, 3}, {2, 4}}), "0" + M + "789");
    EXPECT_EQ(mask_values("0123456789", {{1, 2}, {3, 2}}), "0" + M + M + "56789");
}

TEST(SafeGuardText, PreviewCutsWholeCharactersAndMasks) {
    // The cut falls at 180 bytes unless that splits a character or a mask;
    // then it moves back to where that one starts.
    using S = std::string;
    auto repeat = [](const S& piece, int count) {
        S s;
        for (int i = 0; i < count; ++i)
            s += piece;
        return s;
    };
    const S e2 = "\xC3\xA9", e3 = "\xE2\x82\xAC", e4 = "\xF0\x9F\x94\x91", a = "a";
    const struct {
        const char* what;
        S line;
        std::vector<std::pair<std::size_t, std::size_t>> values;
        S expected;
    } cases[] = {
        // The mask stands for the first byte or two; the cut would fall
        // one, two or three bytes into a character.
        {"two-byte character across the cut", S("xy") + repeat(e2, 200), {{0, 1}}, M + "y" + repeat(e2, 77)},
        {"three-byte character across the cut", S("xy") + repeat(e3, 200), {{0, 1}}, M + "y" + repeat(e3, 51)},
        {"four-byte character across the cut", S("xyz") + repeat(e4, 200), {{0, 2}}, M + "z" + repeat(e4, 38)},
        {"character ending at the cut", S("x") + repeat(a, 154) + e2 + "zz", {{0, 1}}, M + repeat(a, 154) + e2},
        {"mask across the cut", repeat(a, 170) + "SECRETVALUE" + repeat("b", 20), {{170, 11}}, repeat(a, 170)},
        {"second mask across the cut",
         S("K") + repeat(a, 140) + "SECRET" + repeat("b", 20),
         {{0, 1}, {141, 6}},
         M + repeat(a, 140)},
        {"mask ending at the cut", repeat(a, 156) + "SECRET" + "tail", {{156, 6}}, repeat(a, 156) + M},
        {"stray continuation bytes cut as bytes", S("x") + repeat("\x80", 200), {{0, 1}}, M + repeat("\x80", 156)},
    };
    for (const auto& c : cases) {
        const S p = mask_values(c.line, c.values);
        EXPECT_EQ(p, c.expected) << c.what;
        EXPECT_LE(p.size(), 180u) << c.what;
    }
    // A line that fits is never cut.
    const S fits = repeat(a, 150) + e4;
    EXPECT_EQ(mask_preview(fits, 0, 1), M + fits.substr(1));
}
