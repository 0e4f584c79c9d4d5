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
