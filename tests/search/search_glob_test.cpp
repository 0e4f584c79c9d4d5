// The in-process engine's glob dialect and file types.
#include <gtest/gtest.h>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/search_glob.h"
#include "tarvik/platform/fs.h"

using namespace tarvikapp;

TEST(SearchGlob, Dialect) {
    struct Case {
        std::u16string path;
        std::string glob;
        bool matches;
    };
    const Case cases[] = {
        {u"C:\\src\\Program.cs", "", true},
        {u"C:\\src\\Program.cs", "*", true},
        {u"C:\\src\\Program.cs", "**", true},
        {u"/src/Program.cs", "*.cs", true},
        {u"/src/PROGRAM.CS", "*.Cs", true},
        {u"/src/app.csproj", "*.cs", false},  // whole extension, not a prefix of it
        {u"/src/a.cs.txt", "*.cs", false},
        {u"/pkg/x.tar.gz", "*.tar.gz", false},  // an extension never holds two dots
        {u"/pkg/x.tar.gz", "*.gz", true},
        {u"/r/.pem", "*.pem", false},  // a leading dot starts no extension
        {u"C:\\work\\src\\Util\\a.h", "src/util", true},
        {u"C:\\work\\src\\Util\\a.h", "SRC\\UTIL", true},
        {u"/work/src/util/a.h", "*util*", true},
        {u"/work/src/util/a.h", "src/*/a", false},  // '*' is dropped, not matched: "src//a"
        {u"/work/domain/main.c", "domain", true},   // the root's own path counts
        {u"/work/domain/main.c", "other", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(simple_glob_match(c.path, c.glob), c.matches) << wide_to_utf8(c.path) << " ~ " << c.glob;
    }
}

TEST(SearchGlob, ExtensionsAndFileTypes) {
    const std::pair<std::u16string, std::u16string> extensions[] = {
        {u"/a/b.Cs", u".Cs"},    {u"/a/b.tar.gz", u".gz"},      {u"/a/.env", u""},      {u"/a/..", u""},
        {u"/a.d/Makefile", u""}, {u"/a/f.txt:stream", u".txt"}, {u"/a/..pem", u".pem"}, {u"/a/name.", u"."},
    };
    for (const auto& [path, extension] : extensions)
        EXPECT_EQ(path_extension(path), extension) << wide_to_utf8(path);
    // The file name starts after this system's last separator: a backslash
    // is one on Windows only, elsewhere it belongs to the name (whose first
    // ':' then ends it).
    const bool backslash_separates = platform::is_path_separator(u'\\');
    const struct {
        std::u16string path, on_windows, on_posix;
    } backslashed[] = {
        {u"C:\\a\\b.Cs", u".Cs", u""},
        {u"/w/a.d\\Makefile", u"", u".d\\Makefile"},
        {u"/w/x\\f.txt", u".txt", u".txt"},
    };
    for (const auto& c : backslashed)
        EXPECT_EQ(path_extension(c.path), backslash_separates ? c.on_windows : c.on_posix) << wide_to_utf8(c.path);

    const FileTypes types({".cs", "CPP", ""});
    for (const auto& [path, qualifies] : {std::pair<std::u16string, bool>{u"/a/x.cs", true},
                                          {u"/a/x.Cpp", true},
                                          {u"/a/Makefile", true},  // the empty type: no extension
                                          {u"/a/x.h", false},
                                          {u"/a/x.c", false}}) {
        EXPECT_EQ(types.matches(path_key(path_extension(path))), qualifies) << wide_to_utf8(path);
    }
    EXPECT_TRUE(FileTypes({}).empty());
}
