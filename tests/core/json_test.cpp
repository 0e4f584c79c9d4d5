/*
 * Checks the JSON value type, its two parsers and its writer, for the most part by comparing
 * dumped text and exact error messages. One helper returns the message of a parse and holds the
 * wiping parser to the same outcome; the other demands a clean parse and returns the dump. The
 * value tests then cover conversions, reads that miss, changes of kind, and copies and moves
 * around the length at which text leaves the value. The last test runs a corpus read from the
 * source tree, so it needs that directory at run time. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/json_value.h"

using namespace tarvikapp;

namespace {

// Gives the parser's message, or an empty string when the text parses, so it serves passing input
// too. Each case also runs through the wiping parser, which must end in the same value and the
// same message.
std::string parse_error(std::string_view text) {
    // Starts non-empty so that a parser which leaves the string alone on success is noticed: the
    // caller would get "unset" instead of "".
    std::string error = "unset";
    JsonValue v = parse_json(text, &error);
    if (!error.empty()) {
        // A failed parse yields Null, never the part read so far.
        EXPECT_TRUE(v.is_null());
    }
    std::string wiping_error = "unset";
    EXPECT_EQ(dump(parse_json_wiping(text, &wiping_error)), dump(v)) << text;
    EXPECT_EQ(wiping_error, error) << text;
    return error;
}

// The result is the writer's form, not the input: outer whitespace goes, keys come out sorted and
// escapes are normalised. A parse error fails here and shows the input.
std::string roundtrip(std::string_view text) {
    std::string error;
    JsonValue v = parse_json(text, &error);
    EXPECT_EQ(error, "") << text;
    return dump(v);
}

}  // namespace

// The messages are compared word for word. A number ends where its grammar ends, so "01" is a
// complete 0 with a 1 left over: that is trailing data at the top level, but a missing comma or ]
// inside an array.
TEST(JsonParse, FailureMessages) {
    // The views are built from plain literals and end at the first NUL, so an input holding a NUL
    // byte cannot be listed here.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "unexpected end"},
        {" \t\r\n", "unexpected end"},
        {"+1", "unexpected token"},
        {".5", "unexpected token"},
        {"\xEF\xBB\xBF{}", "unexpected token"},
        {"nul", "expected null"},
        {"nulL", "expected null"},
        {"tru", "expected true"},
        {"fals", "expected false"},
        {"nullx", "trailing data"},
        {"[nullx]", "expected comma or ]"},
        {"{1:2}", "expected string"},
        {"{\"a\":1,}", "expected string"},
        {"\"abc", "unterminated string"},
        {"\"a\\", "unterminated escape"},
        {"\"\\x\"", "bad escape"},
        {"\"\\u12G4\"", "bad unicode escape"},
        {"\"\\u12\"", "bad unicode escape"},
        {"\"\\ud83d\\u0041\"", "bad surrogate pair"},
        {"\"a\x01\"", "unescaped control"},
        {"-", "bad number"},
        {"-a", "bad number"},
        {"1.", "bad number fraction"},
        {"1e+", "bad exponent"},
        {"1E", "bad exponent"},
        {"01", "trailing data"},
        {"[01]", "expected comma or ]"},
        {"[1,]", "unexpected token"},
        {"[1", "expected comma or ]"},
        {"{\"a\" 1}", "expected colon"},
        {"{\"a\":1", "expected comma or }"},
        {"{\"a\":1]", "expected comma or }"},
        {"{} x", "trailing data"},
        {"\f1", "unexpected token"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(parse_error(text), message) << "input: " << text;
}

TEST(JsonParse, ValuesAndRoundTrips) {
    // The later of two equal keys wins.
    EXPECT_EQ(roundtrip("{\"a\":1,\"a\":2}"), "{\"a\":2}");
    // Duplicates among many keys, escaped and long ones, the wiping way too.
    const std::string dups =
        R"({"k\u0026":"first value, long enough","b":[1,{"x":"\u003cy"}],"k&":"last","b":2,"k&":"\u0026"})";
    EXPECT_EQ(roundtrip(dups), R"({"b":2,"k&":"&"})");
    EXPECT_EQ(dump(parse_json_wiping(dups)), R"({"b":2,"k&":"&"})");
    EXPECT_EQ(roundtrip("{\"b\":1,\"a\":2}"), "{\"a\":2,\"b\":1}");
    // Keys sort by byte value: Z (0x5A) comes before a (0x61). Below, the empty key comes first
    // and a comes before its extension ab.
    EXPECT_EQ(roundtrip("{\"Z\":0,\"a\":0}"), "{\"Z\":0,\"a\":0}");
    EXPECT_EQ(roundtrip("{\"b\":1,\"a\":2,\"b\":3,\"ab\":4,\"\":5}"), "{\"\":5,\"a\":2,\"ab\":4,\"b\":3}");
    EXPECT_EQ(roundtrip("{\"\xC3\xA9\":1,\"z\":2}"), "{\"z\":2,\"\xC3\xA9\":1}");  // unsigned byte order
    // Numbers keep their source text. Passing them through a double would lose the trailing zero
    // of 1.50 and most digits of the long integer.
    EXPECT_EQ(roundtrip(" [1.50,-0,1E+05, 123456789012345678901234567890] "),
              "[1.50,-0,1E+05,123456789012345678901234567890]");
    // The halves join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is four bytes in UTF-8.
    EXPECT_EQ(roundtrip("\"\\ud83d\\ude00\""), "\"\xF0\x9F\x98\x80\"");
    // A surrogate escape that is not half of a pair is one ill-formed unit:
    // one U+FFFD, high or low, also when a surrogate of the other kind
    // follows in the wrong order or the text ends before a pair could.
    for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"\"\\ud83d\"", "\"\xEF\xBF\xBD\""},
             {"\"\\udc00\"", "\"\xEF\xBF\xBD\""},
             {"\"caf\\udfff!\"", "\"caf\xEF\xBF\xBD!\""},
             {"\"\\ude00\\ud83d x\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD x\""},
             {"\"\\udbff\\\\\"", "\"\xEF\xBF\xBD\\\\\""},
         }) {
        std::string error;
        const JsonValue v = parse_json(text, &error);
        EXPECT_EQ(error.empty() ? dump(v) : error, want) << text;
        EXPECT_EQ(dump(parse_json_wiping(text)), want) << text;
    }
    EXPECT_EQ(roundtrip("\"\\u0000\""), "\"\\u0000\"");
    EXPECT_EQ(roundtrip("\"\\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\""), "\"\xC3\xA9/\\b\\f\\n\\r\\t\\\"\\\\\"");
    // Bytes that are not valid UTF-8 pass through parser and writer unchanged; neither repairs
    // them.
    EXPECT_EQ(roundtrip("\"\x7F\xFF\""), "\"\x7F\xFF\"");
    EXPECT_EQ(parse_json("\"\\u0000\"").size(), 1u);
}

TEST(JsonDump, EscapesControlBytesOnly) {
    EXPECT_EQ(quote_json_string(std::string("\x01\x0b/", 3)), "\"\\u0001\\u000b/\"");
    EXPECT_EQ(quote_json_string("\x1b\xC3\xA9"), "\"\\u001b\xC3\xA9\"");
    EXPECT_EQ(dump(JsonValue(std::string("a\nb"))), "\"a\\nb\"");
}

TEST(JsonValue, ConstructionAndConversions) {
    EXPECT_EQ(dump(JsonValue(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(dump(JsonValue(INT64_MAX)), "9223372036854775807");
    EXPECT_EQ(dump(JsonValue(0)), "0");
    EXPECT_EQ(dump(JsonValue(-7)), "-7");

    // Conversion takes the integer part as written and ignores fraction and exponent, so -2e5
    // gives -2 and 1e3 gives 1. One past either end of the range gives the default 42 rather than
    // the nearest limit, as do values that are not numbers.
    const std::pair<std::string_view, std::int64_t> ints[] = {
        {"1.50", 1},
        {"1.9", 1},
        {"-2e5", -2},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 42},
        {"-9223372036854775809", 42},
        {"1e3", 1},
        {"\"5\"", 42},
        {"true", 42},
        {"null", 42},
        {"-0", 0},
    };
    for (const auto& [text, expected] : ints)
        EXPECT_EQ(parse_json(text).as_int64(42), expected) << text;

    // Booleans and numbers convert to their text, containers fall back to the default. The reverse
    // does not hold: the string "true" is no boolean.
    EXPECT_EQ(parse_json("true").as_string("d"), "true");
    EXPECT_EQ(parse_json("12").as_string("d"), "12");
    EXPECT_EQ(parse_json("[1]").as_string("d"), "d");
    EXPECT_EQ(parse_json("null").as_string(), "");
    EXPECT_TRUE(parse_json("true").as_bool(false));
    EXPECT_FALSE(parse_json("\"true\"").as_bool(false));
    EXPECT_EQ(parse_json("\"ab\"").size(), 2u);
    EXPECT_EQ(parse_json("{\"a\":1}").size(), 1u);
    EXPECT_EQ(parse_json("7").size(), 0u);
}

TEST(JsonValue, ReadersNeverFail) {
    const JsonValue arr = parse_json("[1,2]");
    const JsonValue obj = parse_json("{\"a\":{\"b\":\"x\"}}");
    // Addresses are compared, not values: every miss refers to the one shared null. That is what
    // lets lookups be chained without a check at each step.
    EXPECT_EQ(&arr.get("a"), &json_null());
    EXPECT_EQ(&obj.at(0), &json_null());
    EXPECT_EQ(&arr.at(2), &json_null());
    EXPECT_EQ(&obj.get("missing"), &json_null());
    EXPECT_EQ(JsonValue::object().get("a").get("b").as_string("x"), "x");
    EXPECT_EQ(obj.get("a").get("b").as_string("d"), "x");
    EXPECT_TRUE(obj.contains("a"));
    EXPECT_FALSE(arr.contains("a"));
    EXPECT_EQ(arr.text().data(), json_empty_string().data());
}

TEST(JsonValue, MutationReplacesWrongKinds) {
    JsonValue s("text");
    // Writing to a value of the wrong kind discards its content: the string becomes an object, and
    // below a Null becomes an array.
    s.set("k");
    EXPECT_EQ(dump(s), "{\"k\":null}");
    JsonValue n;
    n.push(JsonValue(1));
    EXPECT_EQ(dump(n), "[1]");
    JsonValue o = JsonValue::object();
    o.set("b") = 2;
    o.set("a") = 1;
    o.set("b") = 3;
    EXPECT_EQ(dump(o), "{\"a\":1,\"b\":3}");
    // Assigning a value's own child to it must not read freed memory.
    JsonValue nested = parse_json("{\"x\":{\"y\":[1,2]}}");
    nested = nested.get("x");
    EXPECT_EQ(dump(nested), "{\"y\":[1,2]}");
    JsonValue moved = std::move(nested);
    EXPECT_TRUE(nested.is_null());  // NOLINT: moved-from is defined as Null
    EXPECT_EQ(dump(moved), "{\"y\":[1,2]}");
}

// Text up to 14 bytes is held inside the value, longer text outside it:
// both must read, copy, move and assign alike, also into each other.
TEST(JsonValue, ShortAndLongTextBehaveAlike) {
    std::vector<std::string> texts;
    // The lengths sit on both sides of the 14-byte limit. The NUL put in the middle catches code
    // that measures text by its terminator.
    for (std::size_t n : {0, 1, 13, 14, 15, 16, 200}) {
        std::string t(n, 'x');
        if (n > 0) t[n / 2] = '\0';
        texts.push_back(t);
    }
    for (const std::string& a : texts) {
        const JsonValue s(a);
        // One digit longer than the string, so it is never empty, and for 14 bytes the number
        // already lies on the other side of the limit.
        const JsonValue num = JsonValue::number_from_text(std::string(a.size() + 1, '7'));
        EXPECT_EQ(s.text(), a);
        EXPECT_EQ(s.size(), a.size());
        EXPECT_EQ(dump(s), quote_json_string(a));
        EXPECT_EQ(num.text(), std::string(a.size() + 1, '7'));
        EXPECT_EQ(num.size(), 0u);
        for (const std::string& b : texts) {
            JsonValue target(b);
            target = s;
            EXPECT_EQ(target.text(), a);
            JsonValue copy = s;
            JsonValue moved = std::move(copy);
            EXPECT_TRUE(copy.is_null());  // NOLINT: moved-from is defined as Null
            // Refilled with b, so that the move assignment also overwrites each length with each
            // other length.
            target = JsonValue(b);
            target = std::move(moved);
            EXPECT_EQ(target.text(), a);
            target = num;
            EXPECT_TRUE(target.is_number());
            EXPECT_EQ(target.as_string(), num.text());
        }
    }
    // A member assigned from a value inside it, with long text on both sides.
    JsonValue doc = parse_json(R"({"a":{"b":"a string well over fourteen bytes"},"c":"another long string here"})");
    // The source lives inside the destination, so the member must be taken out before the old tree
    // is released. Calling set on an existing key returns that member as it is, not a fresh null.
    doc = std::move(doc.set("a"));
    EXPECT_EQ(dump(doc), R"({"b":"a string well over fourteen bytes"})");
}

TEST(JsonValue, WipeLeavesNull) {
    JsonValue doc = parse_json(R"({"token":"a secret of more than fourteen bytes","list":[1,"short",{"k":"v"}]})");
    doc.wipe();
    EXPECT_TRUE(doc.is_null());
    EXPECT_EQ(dump(doc), "null");
    // Twelve bytes, held inside the value, unlike the token above.
    JsonValue s("short secret");
    s.wipe();
    EXPECT_TRUE(s.is_null());
}

TEST(JsonParse, DeepNestingFailsCleanly) {
    const std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    EXPECT_EQ(parse_error(ok), "");
    for (const char open : {'[', '{'}) {
        std::string deep;
        // A million levels, none closed. The answer must be about depth and not about a missing
        // end, which shows that the limit stops the parser on the way down, before the stack can
        // run out.
        for (int i = 0; i < 1000000; ++i)
            deep += open == '[' ? "[" : "{\"a\":";
        EXPECT_EQ(parse_error(deep), "nesting too deep");
    }
    // One level past the limit fails although the brackets balance; exactly the limit passed
    // above.
    EXPECT_EQ(parse_error(std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']')),
              "nesting too deep");
}

// The public conformance corpus: y_ must parse, n_ must fail, i_ may go
// either way but must not crash or hang.
TEST(JsonParse, ConformanceCorpus) {
    const std::filesystem::path dir =
        std::filesystem::path(TARVIK_SOURCE_DIR) / "tests/data/JSONTestSuite/test_parsing";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Binary mode, as newline translation would alter the bytes under test.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buf;
        // An empty file makes this insertion set failbit on buf, but str() still returns the empty
        // text.
        buf << in.rdbuf();
        const std::string text = buf.str();
        std::string error;
        JsonValue v = parse_json(text, &error);
        // Secret-bearing text parses to the same value, or fails the same way.
        std::string wiping_error;
        EXPECT_EQ(dump(parse_json_wiping(text, &wiping_error)), dump(v)) << name;
        EXPECT_EQ(wiping_error, error) << name;
        if (name[0] == 'y') {
            EXPECT_EQ(error, "") << name;
            // What we write must read back to the same text.
            std::string again;
            // The first dump may differ from the file, for instance in key order. From then on the
            // text must be stable, and dumped_size must predict its length exactly.
            const std::string once = dump(v);
            EXPECT_EQ(dumped_size(v), once.size()) << name;
            EXPECT_EQ(dump(parse_json(once, &again)), once) << name;
            EXPECT_EQ(again, "") << name;
        } else if (name[0] == 'n') {
            EXPECT_NE(error, "") << name;
        }
        ++seen;
    }
    // Guards against a nearly empty directory, with which the loop would pass without testing
    // much.
    EXPECT_GT(seen, 300);
}
