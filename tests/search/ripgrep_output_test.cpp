// Turning ripgrep's JSON messages into the result object.
#include <gtest/gtest.h>

#include "broker/workspace/ripgrep_search.h"

using namespace tarvikapp;

namespace {

std::string match(const std::string& path, int line, int start, const std::string& text) {
    return R"({"type":"match","data":{"path":{"text":")" + path + R"("},"lines":{"text":")" + text +
           R"("},"line_number":)" + std::to_string(line) +
           R"(,"absolute_offset":0,"submatches":[{"match":{"text":"x"},"start":)" + std::to_string(start) +
           R"(,"end":9}]}})";
}

}  // namespace

TEST(RipgrepOutput, MatchesBecomeHitsAndEverythingElseIsPassedOver) {
    const std::string output =
        R"({"type":"begin","data":{"path":{"text":"C:\\r\\a.cs"}}})"
        "\n" +
        match("C:\\\\r\\\\a.cs", 3, 4, "int Foo;\\r\\n") + "\r\n" +
        "rg: C:\\r\\locked.cs: Access is denied. (os error 5)\n" + "\n" +
        match("C:\\\\r\\\\.env", 1, 0, "Foo=secret\\n") + "\n" +  // sensitive: dropped, not counted
        match("C:\\\\r\\\\b.cs", 9, 0, "Foo()\\n") + "\n" + match("C:\\\\r\\\\a.cs", 7, 2, "  Foo\\n") + "\n" +
        R"({"type":"match","data":{}})"
        "\n" +  // every member missing
        R"(["type","match"])"
        "\n" +
        R"({"type":"end","data":{"path":{"text":"C:\\r\\a.cs"}}})"
        "\n" +
        R"({"type":"summary","data":{}})"
        "\n" +
        R"({"type":"match","data":{"path":{"text":"cut)";  // cut at the cap: not JSON
    EXPECT_EQ(dump(ripgrep_output_result(output, 100)),
              R"({"count":4,"fileCount":3,"hits":[)"
              R"({"column":5,"line":3,"path":"C:\\r\\a.cs","preview":"int Foo;"},)"
              R"j({"column":1,"line":9,"path":"C:\\r\\b.cs","preview":"Foo()"},)j"
              R"({"column":3,"line":7,"path":"C:\\r\\a.cs","preview":"  Foo"},)"
              R"({"column":1,"line":1,"path":"","preview":""}],"ok":true,"truncated":false})");
}

TEST(RipgrepOutput, LimitStopsAtTheFirstHitsAndMarksTruncation) {
    std::string output;
    for (int i = 1; i <= 5; ++i)
        output += match("a.txt", i, 0, "hit\\n") + "\n";
    const std::pair<std::int32_t, std::int64_t> cases[] = {{1, 1}, {0, 1}, {-5, 1}, {3, 3}, {5, 5}, {800, 5}};
    for (const auto& [limit, count] : cases) {
        const JsonValue r = ripgrep_output_result(output, limit);
        EXPECT_EQ(r.get("count").as_int64(-1), count) << limit;
        EXPECT_EQ(r.get("hits").size(), static_cast<std::size_t>(count)) << limit;
        // Reaching the limit counts as truncation even when nothing follows.
        EXPECT_EQ(r.get("truncated").as_bool(false), count == limit || limit < 1) << limit;
    }
}

TEST(RipgrepOutput, PreviewIsCutAt240BytesWithAnEllipsis) {
    const std::string exact(240, 'x');
    const std::string longer = std::string(239, 'y') + "\xC3\xA9" + "tail";  // a two-byte character across byte 240
    const std::string output = match("a", 1, 0, exact + "\\r\\n") + "\n" + match("b", 2, 0, longer + "\\n") + "\n";
    const JsonValue r = ripgrep_output_result(output, 100);
    EXPECT_EQ(r.get("hits").at(0).get("preview").as_string(), exact);
    // The cut moves back to the start of the character it would split.
    EXPECT_EQ(r.get("hits").at(1).get("preview").as_string(), std::string(239, 'y') + "\xE2\x80\xA6");
}

// Names that are not valid UTF-8 arrive as base64 bytes: judged like any
// other name, never passed unjudged.
TEST(RipgrepOutput, ByteNamesAreDecodedAndJudged) {
    auto bytes_match = [](const std::string& base64_path, const std::string& lines_member) {
        return R"({"type":"match","data":{"path":{"bytes":")" + base64_path + R"("},"lines":)" + lines_member +
               R"(,"line_number":2,"submatches":[{"start":0}]}})"
               "\n";
    };
    const std::string output =
        bytes_match("LmVudi7/", R"({"text":"SECRET=1\n"})") +               // ".env.\xff"
        bytes_match("L3Ivc2VydmVyLnBlbf8=", R"({"text":"k\n"})") +          // "/r/server.pem\xff": not .pem
        bytes_match("L3IvYf8udHh0", R"({"bytes":"b2sg/w=="})") +            // "/r/a\xff.txt", line "ok \xff"
        bytes_match("L3IvY3JlZP9lbnRpYWwuanNvbg==", R"({"text":"x\n"})") +  // "/r/cred\xffential.json"
        bytes_match("not base64!", R"({"text":"x\n"})") +                   // cannot be judged: dropped
        R"({"type":"match","data":{"path":{"bytes":7},"lines":{"text":"x"}}})"
        "\n";
    EXPECT_EQ(dump(ripgrep_output_result(output, 100)),
              R"({"count":3,"fileCount":3,"hits":[)"
              "{\"column\":1,\"line\":2,\"path\":\"/r/server.pem\xEF\xBF\xBD\",\"preview\":\"k\"},"
              "{\"column\":1,\"line\":2,\"path\":\"/r/a\xEF\xBF\xBD"
              ".txt\",\"preview\":\"ok \xFF\"},"
              "{\"column\":1,\"line\":2,\"path\":\"/r/cred\xEF\xBF\xBD"
              "ential.json\",\"preview\":\"x\"}"
              R"(],"ok":true,"truncated":false})");
}
