// The line scan of the in-process engine: line rules on small inputs, and
// a comparison with a plain line-by-line reading on large files whose long
// lines and matches fall across the scanner's chunk boundaries.
#include <gtest/gtest.h>

#include <random>

#include "broker/workspace/search_file_scan.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

struct Found {
    std::vector<std::string> hits;  // "line:column:text"
    ScanOutcome outcome;
};

Found scan(FileScanner& scanner, std::string_view data, std::size_t stop_after = SIZE_MAX) {
    Found f;
    f.outcome = scanner.scan_bytes(data, [&](const LineHit& hit) {
        f.hits.push_back(std::to_string(hit.line) + ":" + std::to_string(hit.column) + ":" + std::string(hit.text));
        return f.hits.size() < stop_after;
    });
    return f;
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Where a NUL stops the search: text is read in blocks, the first 3
// bytes, then 64 KiB each starting at the line the previous one left
// unfinished (three times as large from the first that held no line
// break on); no line from the block holding the first NUL on is searched.
std::size_t searched_prefix(const std::string& data) {
    const std::size_t nul = data.find('\0');
    if (nul == std::string::npos) return data.size();
    std::size_t start = 0, room = 3;
    for (bool first = true; start + room <= nul; first = false) {
        const std::size_t nl = data.rfind('\n', start + room - 1);
        const bool found = nl != std::string::npos && nl >= start;
        if (found) start = nl + 1;
        if (first) {
            room = 65536;
        } else if (!found) {
            room *= 3;
        }
    }
    return start;
}

// The rules read plainly: split at '\n', skip lines over 1 MiB, stop
// where a NUL stops the search, first occurrence per line.
std::vector<std::string> reference(const std::string& all, const std::string& needle, bool case_sensitive) {
    const std::string data = all.substr(0, searched_prefix(all));
    std::vector<std::string> hits;
    std::size_t start = 0;
    for (std::uint64_t line = 1; start < data.size(); ++line) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        const std::string text = data.substr(start, end - start);
        start = end + 1;
        if (text.size() > kSearchMaxLineBytes) continue;
        const std::size_t at = (case_sensitive ? text : lower(text)).find(case_sensitive ? needle : lower(needle));
        if (at != std::string::npos) hits.push_back(std::to_string(line) + ":" + std::to_string(at + 1) + ":" + text);
    }
    return hits;
}

}  // namespace

TEST(FileScan, LineRules) {
    struct Case {
        std::string data, query;
        bool regex, case_sensitive;
        std::vector<std::string> hits;
    };
    const Case cases[] = {
        {"Foo\nfoo\nFOO\nbar", "foo", false, false, {"1:1:Foo", "2:1:foo", "3:1:FOO"}},
        {"Foo\nfoo\nFOO\nbar", "Foo", false, true, {"1:1:Foo"}},
        {"x a.b\naxb\n", "a.b", false, false, {"1:3:x a.b"}},
        {"x a.b\naxb\n", "a.b", true, false, {"1:3:x a.b", "2:1:axb"}},
        {"x FOO y\n", "fo+", true, false, {"1:3:x FOO y"}},
        {"foo foo\n\nlast foo", "foo", false, false, {"1:1:foo foo", "3:6:last foo"}},  // one hit a line; no final '\n'
        {"x foo\r\nfoo\r\n", "foo", false, false, {"1:3:x foo\r", "2:1:foo\r"}},        // '\r' stays in the line
        {"foo\r\n", "foo$", true, false, {}},                                           // ... so '$' is not before it
        {std::string("foo\nfoo\nfo\0o\nfoo\n", 16), "foo", false, false, {}},  // a NUL in the first block: nothing
        // Only the lines of blocks before the NUL's: the second "foo" is
        // unfinished at the end of the first block.
        {std::string(65530, 'x') + "\nfoo\nfoo\n" + std::string(1, '\0') + "\nfoo\n", "foo", false, false, {"2:1:foo"}},
        // A UTF-16 file is searched as UTF-8 (columns in its bytes), a UTF-8
        // mark is skipped.
        {std::string("\xFF\xFE"
                     "\xE9\0f\0o\0o\0\n\0",
                     12),
         "foo",
         false,
         false,
         {"1:3:\xC3\xA9"
          "foo"}},
        {std::string("\xFE\xFF"
                     "\0a\xD8\0\0f\0o\0o",
                     12),
         "foo",
         false,
         false,
         {"1:5:a\xEF\xBF\xBD"
          "foo"}},
        {"\xEF\xBB\xBF"
         "foo\n",
         "foo",
         false,
         false,
         {"1:1:foo"}},
        {std::string("f\0o\0o\0\n\0", 8), "foo", false, false, {}},  // no mark: binary
        {"a\nb\n", "a\nb", false, false, {}},                        // lines never hold '\n'
        {"x(1) X(1)\n", "(1)", false, false, {"1:2:x(1) X(1)"}},
        {"\xC3\x89t\xC3\xA9\n", "\xC3\xA9t", false, false, {}},  // only ASCII letters fold
        {"", "x", false, false, {}},
    };
    for (const auto& c : cases) {
        FileScanner scanner(c.query, c.regex, c.case_sensitive);
        ASSERT_TRUE(scanner.valid()) << c.query;
        const Found f = scan(scanner, c.data);
        EXPECT_EQ(f.hits, c.hits) << c.query << " in " << c.data;
        EXPECT_EQ(f.outcome, ScanOutcome::Finished);
    }
}

TEST(FileScan, StopsWhenAskedAndReportsRegexFailures) {
    FileScanner literal("x", false, false);
    const Found stopped = scan(literal, "x\nx\nx\n", 2);
    EXPECT_EQ(stopped.hits.size(), 2u);
    EXPECT_EQ(stopped.outcome, ScanOutcome::Stopped);

    EXPECT_FALSE(FileScanner("(", true, false).valid());
    EXPECT_FALSE(FileScanner("a{2,1}", true, true).valid());
    EXPECT_TRUE(FileScanner("(", false, false).valid());  // a literal needs no compiling

    // Catastrophic backtracking hits the matcher's limit: reported, not
    // thrown. (With no literal that every match holds, the line cannot be
    // passed over unmatched.)
    FileScanner nested("(a*)*b|c", true, true);
    ASSERT_TRUE(nested.valid());
    const Found f = scan(nested, "ok\n" + std::string(40, 'a') + "\n");
    EXPECT_EQ(f.outcome, ScanOutcome::TooComplex);
}

TEST(FileScan, LongLinesAndChunkBoundariesMatchAPlainReading) {
    // Lines of every kind, ~9 MiB in all: short ones, lines right at and
    // just over the 1 MiB limit, multi-megabyte lines, CRLF, needles in
    // every letter case at random places.
    std::mt19937 random(20240611);
    const std::string needle = "NeedLe";
    auto line_of = [&](std::size_t size) {
        std::string s(size, 'x');
        for (auto& ch : s)
            ch = static_cast<char>('a' + random() % 20);
        if (size >= needle.size() && random() % 3 == 0) {
            std::string n = needle;
            for (auto& ch : n)
                if (random() % 2) ch = static_cast<char>(std::toupper(ch));
            s.replace(random() % (size - needle.size() + 1), n.size(), n);
        }
        if (random() % 5 == 0) s += '\r';
        return s;
    };
    std::string data;
    const std::size_t specials[] = {
        kSearchMaxLineBytes,     kSearchMaxLineBytes + 1,         3 * kSearchMaxLineBytes,
        kSearchMaxLineBytes - 7, 2 * kSearchMaxLineBytes + 12345, kSearchMaxLineBytes * 3 / 2};
    for (int round = 0; round < 2; ++round) {
        for (std::size_t special : specials) {
            for (int i = 0; i < 2000; ++i)
                data += line_of(random() % 120) + "\n";
            std::string big = line_of(special);
            big.resize(special, 'y');  // exactly this long (a '\r' may have made it longer)
            big.replace(big.size() - needle.size() - 1, needle.size(), needle);
            data += big + "\n";
        }
    }
    data += "final NEEDLE without a line feed";

    TempTree dir;
    const auto file = dir.file("big.txt", data);
    for (bool case_sensitive : {false, true}) {
        const auto expected = reference(data, needle, case_sensitive);
        ASSERT_GT(expected.size(), 100u);
        for (bool regex : {false, true}) {
            FileScanner scanner(needle, regex, case_sensitive);
            std::vector<std::string> from_file;
            EXPECT_EQ(scanner.scan_file(platform::system_host(), utf8_to_wide(utf8(file)), utf8_to_wide(dir.text()),
                                        [&](const LineHit& hit) {
                                            from_file.push_back(std::to_string(hit.line) + ":" +
                                                                std::to_string(hit.column) + ":" +
                                                                std::string(hit.text));
                                            return true;
                                        }),
                      ScanOutcome::Finished);
            EXPECT_TRUE(from_file == expected) << "case_sensitive " << case_sensitive << " regex " << regex << ": "
                                               << from_file.size() << " hits, expected " << expected.size();
            EXPECT_TRUE(scan(scanner, data).hits == expected);
        }
    }

    // A NUL after all that, or inside a long line, ends the search before
    // its block.
    FileScanner scanner(needle, false, false);
    for (std::size_t at : {data.size() - 5, std::size_t{3000000}, std::size_t{200000}}) {
        std::string with_nul = data + "\nNeedle\n";
        with_nul[at] = '\0';
        EXPECT_EQ(scan(scanner, with_nul).hits, reference(with_nul, needle, false)) << at;
    }
}

// The file is opened without following a link in its last component (the
// walk saw a regular file, but the name may be a link by now), and the file
// opened must lie below the root and not be sensitive; a failed read ends
// the file. None of these is an error: the file has no hits.
TEST(FileScan, FileOpenedIsJudged) {
    FakeHost files;
    files.add_file(memory_path("w/a.txt"), "needle\n");
    files.add_link(memory_path("w/inside_link.txt"), memory_path("w/a.txt"));
    files.add_file(memory_path("w/c.txt"), "needle\n");
    files.report_final_path(memory_path("w/c.txt"), memory_path("v/c.txt"));
    files.add_file(memory_path("w/d.txt"), "needle\n");
    files.report_final_path(memory_path("w/d.txt"), memory_path("w/d.pfx"));
    files.add_file(memory_path("w/e.txt"), "needle\n");
    files.refuse(FakeHost::Call::Read, memory_path("w/e.txt"));
    files.add_special(memory_path("w/fifo"));
    const struct {
        const char* name;
        std::size_t hits;
    } cases[] = {{"a.txt", 1}, {"inside_link.txt", 0}, {"c.txt", 0}, {"d.txt", 0}, {"e.txt", 0}, {"fifo", 0},
                 {"none", 0}};
    FileScanner scanner("needle", false, false);
    for (const auto& c : cases) {
        std::size_t hits = 0;
        EXPECT_EQ(scanner.scan_file(files, memory_path("w/" + std::string(c.name)), memory_path("w"),
                                    [&](const LineHit&) {
                                        ++hits;
                                        return true;
                                    }),
                  ScanOutcome::Finished)
            << c.name;
        EXPECT_EQ(hits, c.hits) << c.name;
    }
}
