// The literal every match of a regular expression holds, which the
// in-process search looks for before running the expression.
#include <gtest/gtest.h>

#include "broker/workspace/search_literal.h"

using namespace tarvikapp;

TEST(SearchLiteral, LongestRequiredRun) {
    const std::pair<const char*, const char*> cases[] = {
        {"shared_ptr", "shared_ptr"},
        {R"(template\s*<\s*class\s+\w+\s*>)", "template"},
        {R"(\w+::shared_ptr<)", "::shared_ptr<"},
        {R"(\.txt$)", ".txt"},
        {"colou?r", "colo"},  // an optional character leaves the run
        {"fo+bar", "bar"},    // a repeated one ends it
        {"ab{2}c", "ab"},     // ... and stays in it
        {"a{0,3}bcd", "bcd"},
        {"x(abc|def)yz", "yz"},     // groups give nothing, alternatives inside are fine
        {"[abc]def[]g]hi", "def"},  // classes, "]" first in one
        {"[[:alpha:]]xyz", "xyz"},
        {R"(\d+px)", "px"},
        {R"(tab\tx)", "tab"},
        {R"(a\(b\)c)", "a(b)c"},
        {R"(\<word\>)", "word"},  // word edges are anchors, not '<' and '>'
        {"(?:ab)cd(?=e)", "cd"},
        {"^abc", "abc"},
        // No literal can be told.
        {"a|b", ""},
        {"(?i)abc", ""},  // an inline option changes how the rest reads
        {"(?x)a b", ""},  // ... as does free spacing
        {R"(\Qa|b\E)", ""},
        {R"(x\k<n>yz)", ""},
        {R"(x\1yz)", ""},
        {R"(x\x{41}yz)", ""},
        {R"(x\p{L}yz)", ""},
        {"x{,3}", ""},
        {"(abc", ""},
        {".*", ""},
        {"", ""},
    };
    for (const auto& [pattern, literal] : cases)
        EXPECT_EQ(required_literal(pattern), literal) << pattern;
}
