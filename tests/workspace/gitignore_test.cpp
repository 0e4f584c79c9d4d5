#include <gtest/gtest.h>

#include "broker/workspace/gitignore.h"

using namespace tarvikapp;

TEST(Gitignore, SyntaxTable) {
    struct Case {
        const char* file;
        const char* path;
        bool dir;
        IgnoreMatch want;
    };
    const auto I = IgnoreMatch::Ignore, W = IgnoreMatch::Whitelist, N = IgnoreMatch::None;
    const Case cases[] = {
        {"foo\n", "a/b/foo", false, I},
        {"/foo\n", "a/foo", false, N},
        {"/foo\n", "foo", false, I},
        {"a/foo\n", "x/a/foo", false, N},
        {"out/\n", "out", false, N},
        {"out/\n", "x/out", true, I},
        {"*.log\n!keep.log\n", "keep.log", false, W},
        {"*.log\n!keep.log\n", "a/x.log", false, I},
        {"**/foo\n", "a/b/foo", false, I},
        {"a/**/b\n", "a/b", false, I},
        {"a/**/b\n", "a/x/y/b", false, I},
        {"a/**/b\n", "a/xb", false, N},
        {"/**/b\n", "x/yb", false, N},
        // Three stars or more are one star.
        {"x/***/a\n", "x/a", false, N},
        {"x/***/a\n", "x/q/a", false, I},
        {"a/**\n", "a", true, N},
        {"a/**\n", "a/x/y", false, I},
        {"a/*.c\n", "a/b/x.c", false, N},
        {"fo?\n", "foo", false, I},
        {"fo?\n", "fo/", false, N},
        {"[a-c]x\n", "bx", false, I},
        {"[!a-c]x\n", "bx", false, N},
        {"\\#x\n", "#x", false, I},
        {"#x\n", "#x", false, N},
        {"\\!x\n", "!x", false, I},
        {"x  \n", "x", false, I},
        {"x\\ \n", "x ", false, I},
        {"x\t\xC2\xA0\r\n", "x", false, I},
        {"x\\\t\n", "x", false, N},  // the tab goes, and a lone '\' is left
        {"x\\  \n", "x ", false, N},
        {"[ab\n", "[ab", false, N},
        {"x\\\n", "x", false, N},
        {"Foo\n", "foo", false, N},
        {"x\r\n", "x", false, I},
        {"\xC3\xA9?\n", "\xC3\xA9\xC3\xA9", false, I},
        {"a*b*c*d*e*f*g\n", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, N},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IgnoreFile(c.file).match(c.path, c.dir), c.want) << c.file << " ~ " << c.path;
}
