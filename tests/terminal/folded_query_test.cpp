// The terminal search's substring test against the plain definition, on
// the shapes that trip up a linear matcher (self-overlapping queries,
// partial matches that restart) and on case rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "broker/terminal/folded_query.h"
#include "core/ascii.h"

using namespace tarvikapp;

namespace {

bool plain_contains(std::string_view text, std::string_view query) {
    if (query.empty()) return true;
    return std::search(text.begin(), text.end(), query.begin(), query.end(),
                       [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }) != text.end();
}

}  // namespace

TEST(FoldedQuery, AgreesWithThePlainDefinition) {
    const struct {
        const char* text;
        const char* query;
        bool found;
    } cases[] = {
        {"anything", "", true},
        {"", "", true},
        {"", "a", false},
        {"aaab", "aab", true},
        {"aabaabaaab", "aabaaab", true},
        {"abababac", "ababac", true},
        {"abababab", "ababac", false},
        {"Make: *** [all] Error 2", "error 2", true},
        {"ERROR", "error", true},
        {"caf\xC3\xA9", "CAF\xC3\xA9", true},
        {"caf\xC3\xA9", "caf\xC3\x89", false},  // only ASCII letters fold
        {"[", "{", false},                      // nor do the bytes near them
        {"ab", "abc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FoldedQuery(c.query).found_in(c.text), c.found) << c.text << " / " << c.query;
        EXPECT_EQ(plain_contains(c.text, c.query), c.found) << c.text << " / " << c.query;
    }
    // Random texts over a tiny alphabet make every kind of partial match.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        auto word = [&](std::size_t n) {
            std::string s;
            for (std::size_t i = 0; i < n; ++i)
                s += "aAbB"[rng() % 4];
            return s;
        };
        const std::string text = word(rng() % 40);
        const std::string query = word(1 + rng() % 6);
        ASSERT_EQ(FoldedQuery(query).found_in(text), plain_contains(text, query)) << text << " / " << query;
    }
}
