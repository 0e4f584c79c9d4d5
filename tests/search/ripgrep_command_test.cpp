// ripgrep's arguments in their exact order, and how the platform writes
// any child's arguments into a Windows command line.
#include <gtest/gtest.h>

#include "broker/workspace/ripgrep_search.h"
#include "tarvik/platform/process.h"

using namespace tarvikapp;

TEST(CommandLineArgument, QuotedOnlyWhenTheRuntimeParserNeedsIt) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"plain", u"plain"},
        {u"-e", u"-e"},
        {u"!**/.git/**", u"!**/.git/**"},
        {u"C:\\Tools\\vorlen.exe", u"C:\\Tools\\vorlen.exe"},
        {u"C:\\dir\\", u"C:\\dir\\"},  // unquoted, a trailing backslash is literal
        {u"", u"\"\""},
        {u"two words", u"\"two words\""},
        {u"C:\\Program Files\\x.py", u"\"C:\\Program Files\\x.py\""},
        {u"a\tb", u"\"a\tb\""},
        {u"line\nfeed", u"\"line\nfeed\""},
        {u"v\vtab", u"\"v\vtab\""},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"D:\\two words\\", u"\"D:\\two words\\\\\""},  // trailing backslash doubled before the closing quote
        {u"end \\\\", u"\"end \\\\\\\\\""},              // a run of two becomes four
        {u"a\\\"b", u"\"a\\\\\\\"b\""},                  // backslash before a quote: doubled, then \"
        {u"a\\b\\\\c d", u"\"a\\b\\\\c d\""},            // backslashes elsewhere stay as they are
        {u"na\u00efve \u4e2d", u"\"na\u00efve \u4e2d\""},
    };
    for (const auto& [argument, quoted] : cases) {
        WideString line = u"x ";
        platform::append_command_line_argument(line, argument);
        EXPECT_EQ(line, u"x " + quoted) << wide_to_utf8(argument);
    }
}

TEST(RipgrepArguments, PiecesInOrder) {
    WorkspaceSearchRequest request;
    request.query = "a.b";
    request.file_glob = "*.cs";
    request.file_types = {".cs", "", "cpp"};
    request.path_filter = "src/**";
    request.exclude_glob = "*.g.cs";
    std::vector<std::string> excluded;
    for (const char* name : {".git", "node_modules", "build", "vendor", "third_party", ".venv", "__pycache__", ".vs",
                             ".idea", "bin", "obj", "dist", "out", ".tmpcl"}) {
        excluded.push_back("--glob");
        excluded.push_back(std::string("!**/") + name + "/**");
    }
    const auto with = [](std::vector<std::string> head, const std::vector<std::string>& middle,
                         const std::vector<std::string>& tail) {
        head.insert(head.end(), middle.begin(), middle.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::string> common = {"--no-config", "--json", "--line-number", "--column", "--color", "never"};
    EXPECT_EQ(ripgrep_arguments({"C:\\work\\app", "", "D:\\two words\\"}, request),
              with(with(common, {"-i", "-F"}, excluded),
                   {"--glob", "*.cs", "--glob", "*.cs", "--glob", "*.cpp", "--glob", "src/**", "--glob", "!*.g.cs"},
                   {"--", "a.b", "C:\\work\\app", "D:\\two words\\"}));

    // Case-sensitive regular expressions drop -i and -F; no optional globs.
    // Texts that are not UTF-8 are repaired, as a Windows child gets them.
    WorkspaceSearchRequest strict;
    strict.query = "-x\xED\xA0\x80";
    strict.regex = true;
    strict.case_sensitive = true;
    EXPECT_EQ(ripgrep_arguments({"r\xFF"}, strict),
              with(common, excluded, {"--", "-x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "r\xEF\xBF\xBD"}));
}
