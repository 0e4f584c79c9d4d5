// The secret frame's bytes and the reference check.
#include <gtest/gtest.h>

#include "plugins/com.tarvik.1password/secret_frame.h"

using namespace tarvikapp::sidecar;

namespace {

// Sink that keeps the bytes and the size of each accepted write, so a test can check the content
// and how it was split. fail_at is compared with the number of writes accepted so far: -1 matches
// nothing, and 1 refuses the second write.
struct Recorder {
    std::string bytes;
    std::vector<std::size_t> writes;
    int fail_at = -1;  // index of the write that fails
    // The returned function captures this, so the Recorder must outlive it.
    ByteWriter writer() {
        return [this](const char* d, std::size_t n) {
            if (static_cast<int>(writes.size()) == fail_at) return false;
            writes.push_back(n);
            bytes.append(d, n);
            return true;
        };
    }
};

}  // namespace

TEST(SecretFrame, TwentyOneBytesForATwoByteIdAndThreeByteValue) {
    Recorder r;
    EXPECT_EQ(writeSecretFrame(r.writer(), "ab", "xyz"), "");
    // The explicit length keeps the zero bytes. The literal is split before "ab" because \x00ab
    // would be read as one hex escape.
    const std::string expected(
        "TRVS\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00"
        "abxyz",
        21);
    EXPECT_EQ(r.bytes, expected);
    EXPECT_EQ(r.writes, (std::vector<std::size_t>{16, 2, 3}));  // header in one write
}

TEST(SecretFrame, LimitsAndEmptyValue) {
    Recorder r;
    EXPECT_EQ(writeSecretFrame(r.writer(), "id", ""), "");
    EXPECT_EQ(r.bytes, std::string("TRVS\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00id", 18));

    Recorder big;
    EXPECT_EQ(writeSecretFrame(big.writer(), std::string(4096, 'i'), std::string(1048576, 'v')), "");
    EXPECT_EQ(big.bytes.size(), 16u + 4096 + 1048576);
    // Both lengths are little-endian: 4096 is 0x1000, giving 00 10 00 00, and 1048576 is 0x100000,
    // giving 00 00 10 00.
    EXPECT_EQ(big.bytes.substr(8, 8), std::string("\x00\x10\x00\x00\x00\x00\x10\x00", 8));

    Recorder none;
    EXPECT_EQ(writeSecretFrame(none.writer(), std::string(4097, 'i'), "v"), "frame too large");
    EXPECT_EQ(writeSecretFrame(none.writer(), "i", std::string(1048577, 'v')), "frame too large");
    EXPECT_TRUE(none.bytes.empty());
}

TEST(SecretFrame, AFailedWriteIsReported) {
    // A frame takes three writes, so indexes 0 to 2 fail the header, the id and the value in turn.
    for (int at = 0; at < 3; ++at) {
        Recorder r;
        r.fail_at = at;
        EXPECT_EQ(writeSecretFrame(r.writer(), "ab", "xyz"), "write failed") << at;
    }
}

TEST(SecretReference, Shape) {
    // The length limit covers the prefix: 5 + 2043 = 2048 bytes pass and 2049 do not.
    const struct {
        std::string ref;
        bool ok;
    } cases[] = {
        {"op://", false},
        {"op://a", true},
        {"op://vault/item/field", true},
        {"OP://vault/item/field", false},
        {"xop://a", false},
        {"op:/", false},
        {"", false},
        {"op://" + std::string(2043, 'a'), true},
        {"op://" + std::string(2044, 'a'), false},
        {"op://a\nb", false},
        {"op://a\rb", false},
        {std::string("op://a\0b", 8), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validReference(c.ref), c.ok) << c.ref.size();
}
