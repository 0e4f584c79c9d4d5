// The ripgrep command line: quoting and the exact sequence of pieces.
#include <gtest/gtest.h>

#include "broker/workspace/ripgrep_search.h"

using namespace tarvikapp;

TEST(RipgrepCommand, QuotesEachArgumentForTheRuntimeParser) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"plain", u"\"plain\""},
        {u"", u"\"\""},
        {u"two words", u"\"two words\""},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"C:\\dir\\", u"\"C:\\dir\\\\\""},  // trailing backslash doubled before the closing quote
        {u"end\\\\", u"\"end\\\\\\\\\""},    // a run of two becomes four
        {u"a\\\"b", u"\"a\\\\\\\"b\""},      // backslash before a quote: doubled, then \"
        {u"a\\b\\\\c", u"\"a\\b\\\\c\""},    // backslashes elsewhere stay as they are
        {u"-e", u"\"-e\""},
        {u"na\u00efve \u4e2d", u"\"na\u00efve \u4e2d\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(quote_command_argument(argument), quoted) << wide_to_utf8(argument);
    }
}

TEST(RipgrepCommand, PiecesInOrder) {
    WorkspaceSearchRequest request;
    request.query = "a.b";
    request.file_glob = "*.cs";
    request.file_types = {".cs", "", "cpp"};
    request.path_filter = "src/**";
    request.exclude_glob = "*.g.cs";
    const WideString line = ripgrep_command_line(u"C:\\tools\\rg.exe", {"C:\\work\\app", "D:\\two words\\"}, request);
    const std::u16string excluded =
        u" --glob \"!**/.git/**\" --glob \"!**/node_modules/**\" --glob \"!**/build/**\" --glob \"!**/vendor/**\""
        u" --glob \"!**/third_party/**\" --glob \"!**/.venv/**\" --glob \"!**/__pycache__/**\" --glob \"!**/.vs/**\""
        u" --glob \"!**/.idea/**\" --glob \"!**/bin/**\" --glob \"!**/obj/**\" --glob \"!**/dist/**\" --glob "
        u"\"!**/out/**\""
        u" --glob \"!**/.tmpcl/**\"";
    EXPECT_EQ(line, u"\"C:\\tools\\rg.exe\" --no-config --json --line-number --column --color never -i -F" + excluded +
                        u" --glob \"*.cs\" --glob \"*.cs\" --glob \"*.cpp\" --glob \"src/**\" --glob \"!*.g.cs\""
                        u" -- \"a.b\" \"C:\\work\\app\" \"D:\\two words\\\\\"");

    // Case-sensitive regular expressions drop -i and -F; no optional globs.
    WorkspaceSearchRequest strict;
    strict.query = "-x";
    strict.regex = true;
    strict.case_sensitive = true;
    EXPECT_EQ(ripgrep_command_line(u"rg", {"r"}, strict),
              u"\"rg\" --no-config --json --line-number --column --color never" + excluded + u" -- \"-x\" \"r\"");
}
