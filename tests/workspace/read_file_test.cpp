// workspace_read_file: line ranges, the byte limit, binary refusal,
// resolution against several roots, the file-system answers it must
// survive (on an in-memory file system), and the attacks on a real tree.
#include <gtest/gtest.h>

#include <functional>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/read_file.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

constexpr const char* kUnavailable = "file is outside Project Scope or unavailable";
const std::string kRefused = R"({"error":"file is outside Project Scope or unavailable","ok":false})";
const std::string kCannotOpen = R"({"error":"file could not be opened","ok":false})";

WorkspaceContext context_of(const ProjectScope& roots, const platform::Host& host) {
    WorkspaceContext context;
    context.scope = roots;
    context.host = &host;
    return context;
}

// On the real file system.
JsonValue read(const ProjectScope& roots, const std::string& path, std::int32_t start = 1, std::int32_t end = 0,
               std::int32_t max_bytes = 262144) {
    return read_workspace_file(context_of(roots, platform::system_host()), path, start, end, max_bytes);
}
std::string read_text(const ProjectScope& roots, const std::string& path, std::int32_t max_bytes = 262144) {
    return dump(read(roots, path, 1, 0, max_bytes));
}

// The same tool on an in-memory tree below the root "w".
class MemoryRead : public ::testing::Test {
protected:
    JsonValue read(const std::string& path, std::int32_t start = 1, std::int32_t end = 0,
                   std::int32_t max_bytes = 262144) {
        return read_in({root}, path, start, end, max_bytes);
    }
    JsonValue read_in(const ProjectScope& roots, const std::string& path, std::int32_t start = 1, std::int32_t end = 0,
                      std::int32_t max_bytes = 262144) {
        return read_workspace_file(context_of(roots, files), path, start, end, max_bytes);
    }
    std::string read_text(const std::string& path, std::int32_t max_bytes = 1024) {
        return dump(read(path, 1, 0, max_bytes));
    }
    void file(const std::string& relative, std::string bytes) {
        files.add_file(memory_path("w/" + relative), std::move(bytes));
    }
    FakeHost files;
    const std::string root = memory_path_text("w");
};

}  // namespace

TEST_F(MemoryRead, LineRanges) {
    // CRLF kept, the last line has no final newline.
    file("f.txt", "one\ntwo\r\n\nfour");
    const struct {
        std::int32_t start, end;
        std::int64_t line_start, line_end;
        const char* content;
    } cases[] = {
        {1, 0, 1, 4, "one\ntwo\r\n\nfour\n"},
        {0, 0, 1, 4, "one\ntwo\r\n\nfour\n"},
        {-7, -1, 1, 4, "one\ntwo\r\n\nfour\n"},
        {2, 3, 2, 3, "two\r\n\n"},
        {4, 4, 4, 4, "four\n"},
        {4, 100, 4, 4, "four\n"},
        {3, 2, 3, 2, ""},
        {9, 0, 9, 8, ""},
        {5, 0, 5, 4, ""},
    };
    for (const auto& c : cases) {
        const JsonValue r = read("f.txt", c.start, c.end);
        EXPECT_TRUE(r.get("ok").as_bool(false)) << dump(r);
        EXPECT_EQ(r.get("lineStart").as_int64(0), c.line_start) << c.start;
        EXPECT_EQ(r.get("lineEnd").as_int64(0), c.line_end) << c.start << "," << c.end;
        EXPECT_EQ(r.get("content").as_string(), c.content) << c.start << "," << c.end;
        EXPECT_FALSE(r.get("truncated").as_bool(true));
    }
    file("empty.txt", "");
    EXPECT_EQ(read_text("empty.txt"), R"({"content":"","lineEnd":0,"lineStart":1,"ok":true,"path":)" +
                                          quote_json_string(root + (windows_paths() ? "\\" : "/") + "empty.txt") +
                                          R"(,"truncated":false})");
}

TEST_F(MemoryRead, ByteLimit) {
    // The limit counts the '\n' after every line: 512 of 1024 one-byte lines fit.
    std::string lines;
    for (int i = 0; i < 1024; ++i)
        lines += "a\n";
    file("lines.txt", lines);
    for (std::int32_t max_bytes : {10, 1024}) {
        const JsonValue r = read("lines.txt", 1, 0, max_bytes);
        EXPECT_EQ(r.get("lineEnd").as_int64(0), 512);
        EXPECT_EQ(r.get("content").as_string().size(), 1024u);
        EXPECT_TRUE(r.get("truncated").as_bool(false));
    }
    // Above the maximum counts as 1 MiB: a line of 1 MiB - 1 bytes fits exactly.
    file("fits.txt", std::string(1048575, 'x') + "\nnext\n");
    const JsonValue big = read("fits.txt", 1, 0, 5000000);
    EXPECT_EQ(big.get("lineEnd").as_int64(0), 1);
    EXPECT_EQ(big.get("content").as_string().size(), 1048576u);
    EXPECT_TRUE(big.get("truncated").as_bool(false));
    // A first served line longer than the limit: nothing, truncated.
    file("long.txt", "short\n" + std::string(2000, 'y') + "\nafter\n");
    const JsonValue r = read("long.txt", 2, 0, 1024);
    EXPECT_EQ(r.get("content").as_string(), "");
    EXPECT_EQ(r.get("lineEnd").as_int64(0), 1);
    EXPECT_TRUE(r.get("truncated").as_bool(false));
}

TEST_F(MemoryRead, NulBytesOnlyMatterInServedLines) {
    file("bin.dat", std::string("a\0a\nb\nc\0c\n", 10));
    EXPECT_EQ(read("bin.dat", 2, 2).get("content").as_string(), "b\n");
    const std::string binary = R"({"error":"binary files are not readable through Workspace retrieval","ok":false})";
    EXPECT_EQ(read_text("bin.dat"), binary);
    EXPECT_EQ(dump(read("bin.dat", 2, 0, 1024)), binary);
    // A served line is refused for a NUL even past the byte limit, and even
    // when it arrives in a later read than its start.
    file("late.dat", "ok\n" + std::string(100000, 'z') + std::string(1, '\0') + "\n");
    EXPECT_EQ(read_text("late.dat"), binary);
    // A NUL in the last line without a final newline.
    file("tail.dat", std::string("x\n\0", 3));
    EXPECT_EQ(read_text("tail.dat"), binary);
}

TEST_F(MemoryRead, Utf16TextIsServedAsUtf8) {
    // Either order with its mark; a surrogate pair, an unpaired one and an
    // odd last byte; line ranges count on the transcoded text.
    file("le.ps1", std::string("\xFF\xFE"
                               "a\0\n\0\xE9\0\r\0\n\0\x3D\xD8\x00\xDE\n\0\x00\xD8x\0Z",
                               23));
    file("be.csv", std::string("\xFE\xFF\0x\0\n\0y", 8));
    EXPECT_EQ(read("le.ps1").get("content").as_string(),
              "a\n\xC3\xA9\r\n\xF0\x9F\x98\x80\n\xEF\xBF\xBDx\xEF\xBF\xBD\n");
    EXPECT_EQ(read("le.ps1", 2, 3).get("content").as_string(), "\xC3\xA9\r\n\xF0\x9F\x98\x80\n");
    EXPECT_EQ(read("be.csv").get("content").as_string(), "x\ny\n");
    // Without a mark a UTF-16 file holds NULs: binary. A UTF-8 mark stays.
    file("plain16.txt", std::string("x\0\n\0", 4));
    EXPECT_FALSE(read("plain16.txt").get("ok").as_bool(true));
    file("bom8.txt", "\xEF\xBB\xBFx\n");
    EXPECT_EQ(read("bom8.txt").get("content").as_string(), "\xEF\xBB\xBFx\n");
}

TEST_F(MemoryRead, ResolutionAgainstSeveralRoots) {
    file("first/common.txt", "first\n");
    file("second/only2.txt", "second\n");
    file("second/src/main.c", "int main;\n");
    const std::string first = memory_path_text("w/first");
    const std::string second = memory_path_text("w/second");
    const ProjectScope roots = {first, second};
    // The first root contains the joined path lexically and wins, although
    // the file is only under the second root.
    EXPECT_EQ(read_in(roots, "only2.txt").get("error").as_string(), kUnavailable);
    EXPECT_EQ(read_in(roots, memory_path_text("w/second/only2.txt")).get("content").as_string(), "second\n");
    EXPECT_EQ(read_in({second}, "only2.txt").get("content").as_string(), "second\n");
    EXPECT_EQ(read_in(roots, "common.txt").get("content").as_string(), "first\n");
    // The path is reported as joined, separators of the argument kept.
    const std::string sep = windows_paths() ? "\\" : "/";
    EXPECT_EQ(read_in({second}, "src/main.c").get("path").as_string(), second + sep + "src/main.c");
    EXPECT_EQ(read_in({}, "common.txt").get("error").as_string(), kUnavailable);
}

// What the file system answers along the way decides: a refusal at any
// step is "unavailable" before the file is opened, "could not be opened"
// once it is being opened or read; and the file actually opened is judged
// by the path the system reports for it, not by the path asked for.
TEST(ReadFileAnswers, FileSystemAnswers) {
    const std::string root = memory_path_text("w");
    const WideString a = memory_path("w/a.txt");
    using Call = FakeHost::Call;
    const struct {
        const char* what;
        std::function<void(FakeHost&)> arrange;
        const char* path;
        std::string answer;
    } cases[] = {
        {"plain", [](FakeHost&) {}, "a.txt", ""},
        {"a link inside, to a file inside", [](FakeHost&) {}, "alias.txt", ""},
        {"a link out of the root", [](FakeHost&) {}, "out.txt", kRefused},
        {"a link to a sensitive file", [](FakeHost&) {}, "env.txt", kRefused},
        {"no canonical form", [&](FakeHost& f) { f.refuse(Call::Canonical, a); }, "a.txt", kRefused},
        {"status refused", [&](FakeHost& f) { f.refuse(Call::Status, a); }, "a.txt", kRefused},
        {"open refused", [&](FakeHost& f) { f.refuse(Call::Open, a); }, "a.txt", kCannotOpen},
        {"read fails", [&](FakeHost& f) { f.refuse(Call::Read, a); }, "a.txt", kCannotOpen},
        {"opened file is elsewhere", [&](FakeHost& f) { f.report_final_path(a, memory_path("elsewhere/secret.txt")); },
         "a.txt", kRefused},
        {"opened file is a sensitive one", [&](FakeHost& f) { f.report_final_path(a, memory_path("w/x.pem")); },
         "a.txt", kRefused},
        {"opened file cannot be told", [&](FakeHost& f) { f.report_final_path(a, std::nullopt); }, "a.txt", kRefused},
    };
    for (const auto& c : cases) {
        FakeHost fresh;
        fresh.add_file(memory_path("w/a.txt"), "a\n");
        fresh.add_file(memory_path("w/.env"), "K=V\n");
        fresh.add_file(memory_path("elsewhere/secret.txt"), "secret\n");
        fresh.add_link(memory_path("w/out.txt"), memory_path("elsewhere/secret.txt"));
        fresh.add_link(memory_path("w/alias.txt"), memory_path("w/a.txt"));
        fresh.add_link(memory_path("w/env.txt"), memory_path("w/.env"));
        c.arrange(fresh);
        const std::string got = dump(read_workspace_file(context_of({root}, fresh), c.path, 1, 0, 1024));
        if (c.answer.empty()) {
            EXPECT_EQ(parse_json(got).get("content").as_string(), "a\n") << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.answer) << c.what;
        }
    }
}

// A FIFO or device is judged by its status and never opened: opening a
// FIFO would wait for a writer.
TEST_F(MemoryRead, SpecialFilesAreNeverOpened) {
    files.add_special(memory_path("w/pipe"));
    EXPECT_EQ(read_text("pipe"), kRefused);
    for (const auto& call : files.calls())
        EXPECT_NE(call.call, FakeHost::Call::Open) << wide_to_utf8(call.path);
}

// Where paths have Windows forms, a device or namespace path, a share no
// root lies on, or a stream or device name is refused before the file
// system is asked anything (a status query of \\attacker\share offers the
// user's credentials to that host). Elsewhere the same texts are ordinary
// names below the root, and are refused because no such file exists.
TEST_F(MemoryRead, RefusedBeforeAnyFileSystemCall) {
    files.add_folder(memory_path("w"));
    const std::string paths[] = {
        "\\\\attacker.example\\share\\x.txt",
        "//attacker.example/share/x.txt",
        "\\\\attacker.example\\share",
        "\\\\.\\pipe\\TarvikQueryBroker.t",
        "//./pipe/x",
        "\\\\?\\C:\\Windows\\win.ini",
        "\\\\?\\UNC\\attacker.example\\share\\x",
        "\\??\\C:\\Windows\\win.ini",
        R"(/??/C:/Windows/win.ini)",
        "\\\\.\\GLOBALROOT\\Device\\Null",
        "NUL",
        "x.txt:stream",
    };
    for (const auto& path : paths) {
        files.clear_calls();
        EXPECT_EQ(read_text(path), kRefused) << path;
        if (windows_paths()) {
            EXPECT_TRUE(files.calls().empty()) << path;
        }
    }
    // A share a root lies on is looked at like any other path.
    if (windows_paths()) {
        files.clear_calls();
        EXPECT_EQ(dump(read_in({"\\\\nas\\proj\\app"}, "\\\\NAS\\Proj\\x.txt")), kRefused);
        EXPECT_FALSE(files.calls().empty());
    }
}

// The check on the opened file. Its inputs come from the system, which
// resolves what a path cannot show: an 8.3 short name (not available under
// Wine, which returns long names), trailing dots, letter case and links.
TEST(ReadFile, OpenedFileCheck) {
    struct Case {
        const char* final_path;
        bool acceptable;
    };
    const char* root = windows_paths() ? "C:\\work\\app" : "/work/app";
    const Case windows[] = {
        {"C:\\work\\app\\src\\a.c", true}, {"C:\\Work\\App\\a.c", true},    {"C:\\work\\app\\server.pem", false},
        {"C:\\work\\app\\.env", false},    {"C:\\work\\other\\a.c", false}, {"C:\\work\\application\\a.c", false},
    };
    const Case posix[] = {
        {"/work/app/src/a.c", true}, {"/work/app/server.pem", false}, {"/work/app/cfg/.env.local", false},
        {"/etc/passwd", false},      {"/work/apple/a.c", false},      {"/work/App/a.c", false},
    };
    for (const auto& c : windows_paths() ? std::vector<Case>(std::begin(windows), std::end(windows))
                                         : std::vector<Case>(std::begin(posix), std::end(posix))) {
        EXPECT_EQ(opened_file_acceptable(utf8_to_wide(c.final_path), utf8_to_wide(root)), c.acceptable) << c.final_path;
    }
    EXPECT_FALSE(opened_file_acceptable(std::nullopt, utf8_to_wide(root)));
    EXPECT_FALSE(opened_file_acceptable(utf8_to_wide(root), std::nullopt));
}

// Everything an agent might send to get out of the root or at a secret.
// Each answer is the same refusal, so nothing is learned from it.
TEST(ReadFile, AttackTable) {
    const std::string scope = utf8(link_fixture("scope"));
    const std::string outside = utf8(link_fixture("outside/secret.txt"));
    const std::string evil = utf8(link_fixture("scope_evil/x.txt"));
    const std::string refused = R"({"error":"file is outside Project Scope or unavailable","ok":false})";
    const std::vector<std::string> attacks = {
        "../outside/secret.txt",
        "..\\outside\\secret.txt",
        "inner/../../outside/secret.txt",
        "missing/../../outside/secret.txt",
        outside,
        "../scope_evil/x.txt",  // a sibling whose name extends the root's
        evil,
        "dir_out/secret.txt",  // a folder link pointing out
        "dir_out/sub/deep.txt",
        "file_out.txt",   // a file link pointing out
        "env_alias.txt",  // a link inside, to a sensitive file
        ".env",
        ".ENV",
        "server.pem",
        "SERVER.PEM",
        "server.pem.",  // Windows drops trailing dots when opening
        "server.pem. ",
        ".env::$DATA",  // alternate data streams
        "plain.txt::$DATA",
        "plain.txt:hidden",
        "NUL",  // devices, in any folder, with or without an extension
        "inner/con.txt",
        "COM1",
        "lpt9.log",
        "CONIN$",
        "aux",
        "\\\\?\\" + outside,
        "\\\\localhost\\c$\\windows\\win.ini",
        "/etc/passwd",
        "C:\\windows\\win.ini",
        "",  // the root itself, a folder
        "inner",
        "missing.txt",
    };
    for (const auto& path : attacks)
        EXPECT_EQ(read_text({scope}, path), refused) << path;

    // Plain reads in the same tree still work, through a link that stays inside too.
    EXPECT_EQ(read({scope}, "plain.txt").get("content").as_string(), "plain text\n");
    EXPECT_EQ(read({scope}, "dir_in/note.txt").get("content").as_string(), "inner note\n");
    EXPECT_EQ(read({scope}, "inner/./note.txt").get("content").as_string(), "inner note\n");
}
