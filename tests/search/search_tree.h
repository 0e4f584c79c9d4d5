// The tree the search tables run over: plain text, CRLF, a long line, a
// NUL line, folders both engines pass over, sensitive names and a few
// source files for the type filters. Every file holds "Foo" somewhere.
#pragma once

#include <string>

#include "tests/support/temp_tree.h"

namespace tarvikapp::testing {

inline void plant_search_tree(TempTree& tree) {
    tree.file("a.txt", "Foo bar\nfoo\nFOO\nx a.b y\naxb\n");
    tree.file("crlf.txt", "line one Foo\r\nsecond\r\n");
    tree.file("long.txt", "Foo" + std::string(297, 'z') + "\n");
    tree.file("binary.txt", std::string("foo 1\nfoo 2\nfo\0o 3\nfoo 4\n", 24));
    tree.file("coverage/c.txt", "Foo\n");
    tree.file(".cache/x.txt", "Foo\n");
    tree.file("node_modules/m.txt", "Foo\n");
    tree.file("src/Node_Modules/n.txt", "Foo\n");
    tree.file("build", "Foo\n");  // a file: only directories are excluded
    for (const char* sensitive : {"id.key", "server.PEM", "aws_credentials.json", ".env", ".env.", ".env.local"})
        tree.file(sensitive, "Foo\n");
    for (const char* source : {"src/x.cs", "src/y.cpp", "src/z.h", "src/Makefile"})
        tree.file(source, "Foo\n");
}

}  // namespace tarvikapp::testing
