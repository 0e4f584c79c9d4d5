#include <gtest/gtest.h>

#include "core/jsonl_decoder.h"
#include "core/utf.h"

using namespace tarvikapp;

namespace {

std::vector<std::string> feed(JsonlDecoder& d, std::string_view chunk, bool expect_ok = true) {
    std::vector<std::string> lines;
    std::string error;
    EXPECT_EQ(d.feed(chunk.data(), chunk.size(), lines, &error), expect_ok);
    return lines;
}

}  // namespace

TEST(JsonlDecoder, CutsLinesAndDropsOneCarriageReturn) {
    JsonlDecoder d;
    EXPECT_EQ(feed(d, "a\r\n\r\n\nb"), std::vector<std::string>{"a"});
    EXPECT_EQ(d.pending_size(), 1u);
    EXPECT_EQ(feed(d, "c\r\r\n  \n\r\n"), (std::vector<std::string>{"bc\r", "  "}));
    EXPECT_EQ(d.pending_size(), 0u);
}

TEST(JsonlDecoder, LineSplitOverChunksIsDeliveredOnce) {
    JsonlDecoder d;
    EXPECT_TRUE(feed(d, "{\"id\"").empty());
    EXPECT_TRUE(feed(d, ":1").empty());
    EXPECT_EQ(feed(d, "}\n{\"x\"\n{"), (std::vector<std::string>{"{\"id\":1}", "{\"x\""}));
    EXPECT_EQ(d.pending_size(), 1u);
}

TEST(JsonlDecoder, OverflowAtSixteenMebibytes) {
    JsonlDecoder d;
    const std::string big(16777000, 'x');
    feed(d, big);
    const std::string fits(216, 'y');
    feed(d, fits);
    EXPECT_EQ(d.pending_size(), 16777216u);

    JsonlDecoder e;
    feed(e, big);
    std::vector<std::string> lines;
    std::string error;
    const std::string too_much(217, '\n');
    EXPECT_FALSE(e.feed(too_much.data(), too_much.size(), lines, &error));
    EXPECT_EQ(error, "JSONL buffer overflow");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(e.pending_size(), 0u);
    // Empty again, so it takes input afterwards.
    EXPECT_EQ(feed(e, "z\n"), std::vector<std::string>{"z"});
}

TEST(Utf, ConversionsReplaceMalformedInput) {
    EXPECT_EQ(utf8_to_wide("\x41\xFF\x42"), (std::u16string{u'A', 0xFFFD, u'B'}));
    EXPECT_EQ(wide_to_utf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8_to_wide(""), u"");
    EXPECT_EQ(wide_to_utf8(u""), "");
    EXPECT_EQ(utf8_to_wide("\xF0\x9F\x98\x80\xC3\xA9"), (std::u16string{0xD83D, 0xDE00, 0xE9}));
    EXPECT_EQ(wide_to_utf8(std::u16string{0xD83D, 0xDE00, u'x'}), "\xF0\x9F\x98\x80x");
    // Truncated, overlong and surrogate encodings: one U+FFFD per maximal subpart.
    EXPECT_EQ(utf8_to_wide("\xE2\x82"), (std::u16string{0xFFFD}));
    EXPECT_EQ(utf8_to_wide("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));
    EXPECT_EQ(utf8_to_wide("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(wide_to_utf8(std::u16string{u'a', 0xDC00, 0xD800}), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Each maximal ill-formed subsequence becomes one U+FFFD, the count a
// strict decoder's "replace" mode gives; valid text is left as it is.
TEST(Utf, ValidUtf8ReplacesEachMaximalIllFormedSubsequence) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"caf\xE9!", "caf" + r + "!"},        // Latin-1
        {"\x80\xBF", r + r},                  // stray continuations
        {"\xC0\xAF", r + r},                  // overlong lead
        {"\xE0\x80\xAF", r + r + r},          // overlong second byte
        {"\xED\xA0\x80", r + r + r},          // encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF5\xFF", r + r},
        {"\xE2\x82", r},                           // truncated at the end
        {"\xE2\x82x", r + "x"},                    // truncated before ASCII
        {"\xF0\x9F\x98\xC3\xA9", r + "\xC3\xA9"},  // truncated before a character
        // The Unicode standard's own example of the practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {std::string(20, 'x') + "\xFF" + std::string(20, 'y'), std::string(20, 'x') + r + std::string(20, 'y')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << ::testing::PrintToString(c.in);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << ::testing::PrintToString(c.in);
        std::string in_place = c.in;
        EXPECT_EQ(make_valid_utf8(in_place), c.in != c.out);
        EXPECT_EQ(in_place, c.out);
        // The same count of replacements as the UTF-16 conversion makes.
        EXPECT_EQ(utf8_to_wide(c.out), utf8_to_wide(c.in));
    }
}

TEST(Utf, CutMovesBackToTheStartOfASplitCharacter) {
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a b é € 😀 z
    // limit -> where the cut falls
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 7}, {8, 7}, {9, 7}, {10, 7}, {11, 11}, {12, 12}, {99, 12},
    };
    for (const auto& [limit, cut] : cases)
        EXPECT_EQ(utf8_cut(text, limit), cut) << limit;
    // Malformed bytes are no character to keep whole: the cut stays put,
    // also in a long run of continuation bytes.
    EXPECT_EQ(utf8_cut("a\xE9\xE9\xE9", 2), 2u);
    EXPECT_EQ(utf8_cut(std::string(10, '\x80'), 6), 6u);
    EXPECT_EQ(utf8_cut("\xE2\x82\xE2\x82\xAC", 1), 1u);  // truncated sequence before the cut
    EXPECT_EQ(utf8_cut("\xE2\x82\xE2\x82\xAC", 3), 2u);
}

TEST(Utf, SkipsOneLeadingByteOrderMark) {
    EXPECT_EQ(skip_utf8_bom("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(skip_utf8_bom("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}");
    EXPECT_EQ(skip_utf8_bom("\xEF\xBB{}"), "\xEF\xBB{}");
    EXPECT_EQ(skip_utf8_bom("{} \xEF\xBB\xBF"), "{} \xEF\xBB\xBF");
    EXPECT_EQ(skip_utf8_bom(""), "");
}
