// The loop over scripted streams: how it ends (its exit codes), lines cut
// across reads, and what every written line looks like.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "broker/server/dispatcher.h"
#include "broker/server/mcp_loop.h"
#include "tests/support/fixed_context.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

struct Script {
    std::deque<std::string> reads;  // one chunk per read; the input ends after the last
    int writes_allowed = -1;        // -1: every write succeeds
    std::string written;

    int run() {
        FixedContextSource source;
        McpStreams streams;
        streams.read = [this](char* buffer, std::size_t size) -> std::int64_t {
            if (reads.empty()) return 0;
            std::string& chunk = reads.front();
            const std::size_t n = std::min(size, chunk.size());
            chunk.copy(buffer, n);
            chunk.erase(0, n);
            if (chunk.empty()) reads.pop_front();
            return static_cast<std::int64_t>(n);
        };
        streams.write = [this](const char* data, std::size_t size) {
            if (writes_allowed == 0) return false;
            if (writes_allowed > 0) --writes_allowed;
            written.append(data, size);
            return true;
        };
        return run_mcp_loop(streams, source);
    }
};

std::string ping(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"method":"ping"})";
}
std::string pong(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})" + "\n";
}

}  // namespace

TEST(McpLoop, ExitCodes) {
    Script ended;
    ended.reads = {ping(1) + "\n"};
    EXPECT_EQ(ended.run(), kExitEndOfInput);
    EXPECT_EQ(ended.written, pong(1));

    Script nothing;
    EXPECT_EQ(nothing.run(), kExitEndOfInput);
    EXPECT_EQ(nothing.written, "");

    // A line that never ends grows past the decoder's 16 MiB: the lines
    // before it are answered, then the loop stops.
    Script overflow;
    overflow.reads = {ping(1) + "\n" + std::string(9u << 20, ' '), std::string(9u << 20, ' '), ping(2) + "\n"};
    EXPECT_EQ(overflow.run(), kExitLineOverflow);
    EXPECT_EQ(overflow.written, pong(1));

    // The agent went away: the first failed write ends the loop, and
    // nothing after it is read.
    Script gone;
    gone.writes_allowed = 1;
    gone.reads = {ping(1) + "\n" + ping(2) + "\n", ping(3) + "\n"};
    EXPECT_EQ(gone.run(), kExitWriteFailed);
    EXPECT_EQ(gone.written, pong(1));
    EXPECT_EQ(gone.reads.size(), 1u);
}

TEST(McpLoop, LinesAcrossReadsAndOnlyRequestsAnswered) {
    Script s;
    const std::string input = ping(1) + "\r\n" + R"({"method":"notifications/initialized"})" + "\n\n" + ping(2) + "\n" +
                              "{\"id\":3,\n" + ping(4);  // the last line never ends
    for (std::size_t at = 0; at < input.size(); at += 7)
        s.reads.push_back(input.substr(at, 7));
    EXPECT_EQ(s.run(), kExitEndOfInput);
    const std::string parse_error = R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";
    // The empty line is skipped; the broken one is answered.
    EXPECT_EQ(s.written, pong(1) + pong(2) + parse_error + "\n");
}

// Whatever bytes a reply carries, the line written is valid UTF-8.
TEST(McpLoop, EveryWrittenLineIsValidUtf8) {
    Script s;
    s.reads = {"{\"id\":\"a\xFF\xC3\",\"method\":\"ping\"}\n"};
    EXPECT_EQ(s.run(), kExitEndOfInput);
    EXPECT_EQ(s.written, "{\"id\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}
