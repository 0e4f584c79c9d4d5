// workspace_read_file: line ranges, the byte limit, binary refusal, and
// resolution against several roots.
#include <gtest/gtest.h>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/read_file.h"
#include "tarvik/platform/fs_probe.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

JsonValue read(const ProjectScope& roots, const std::string& path, std::int32_t start = 1, std::int32_t end = 0,
               std::int32_t max_bytes = 262144) {
    return parse_json(read_workspace_file(roots, path, start, end, max_bytes));
}

constexpr const char* kUnavailable = "file is outside Project Scope or unavailable";

}  // namespace

TEST(ReadFile, LineRanges) {
    TempTree t;
    // CRLF kept, the last line has no final newline.
    t.file("f.txt", "one\ntwo\r\n\nfour");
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
        const JsonValue r = read({t.text()}, "f.txt", c.start, c.end);
        EXPECT_TRUE(r.get("ok").as_bool(false)) << dump(r);
        EXPECT_EQ(r.get("lineStart").as_int64(0), c.line_start) << c.start;
        EXPECT_EQ(r.get("lineEnd").as_int64(0), c.line_end) << c.start << "," << c.end;
        EXPECT_EQ(r.get("content").as_string(), c.content) << c.start << "," << c.end;
        EXPECT_FALSE(r.get("truncated").as_bool(true));
    }
    t.file("empty.txt", "");
    EXPECT_EQ(read_workspace_file({t.text()}, "empty.txt", 1, 0, 1024),
              R"({"content":"","lineEnd":0,"lineStart":1,"ok":true,"path":)" +
                  quote_json_string(t.text() + (windows_paths() ? "\\" : "/") + "empty.txt") +
                  R"(,"truncated":false})");
}

TEST(ReadFile, ByteLimit) {
    TempTree t;
    // The limit counts the '\n' after every line: 512 of 1024 one-byte lines fit.
    std::string lines;
    for (int i = 0; i < 1024; ++i)
        lines += "a\n";
    t.file("lines.txt", lines);
    for (std::int32_t max_bytes : {10, 1024}) {
        const JsonValue r = read({t.text()}, "lines.txt", 1, 0, max_bytes);
        EXPECT_EQ(r.get("lineEnd").as_int64(0), 512);
        EXPECT_EQ(r.get("content").as_string().size(), 1024u);
        EXPECT_TRUE(r.get("truncated").as_bool(false));
    }
    // Above the maximum counts as 1 MiB: a line of 1 MiB - 1 bytes fits exactly.
    t.file("fits.txt", std::string(1048575, 'x') + "\nnext\n");
    const JsonValue big = read({t.text()}, "fits.txt", 1, 0, 5000000);
    EXPECT_EQ(big.get("lineEnd").as_int64(0), 1);
    EXPECT_EQ(big.get("content").as_string().size(), 1048576u);
    EXPECT_TRUE(big.get("truncated").as_bool(false));
    // A first served line longer than the limit: nothing, truncated.
    t.file("long.txt", "short\n" + std::string(2000, 'y') + "\nafter\n");
    const JsonValue r = read({t.text()}, "long.txt", 2, 0, 1024);
    EXPECT_EQ(r.get("content").as_string(), "");
    EXPECT_EQ(r.get("lineEnd").as_int64(0), 1);
    EXPECT_TRUE(r.get("truncated").as_bool(false));
}

TEST(ReadFile, NulBytesOnlyMatterInServedLines) {
    TempTree t;
    t.file("bin.dat", std::string("a\0a\nb\nc\0c\n", 10));
    EXPECT_EQ(read({t.text()}, "bin.dat", 2, 2).get("content").as_string(), "b\n");
    const std::string binary = R"({"error":"binary files are not readable through Workspace retrieval","ok":false})";
    EXPECT_EQ(read_workspace_file({t.text()}, "bin.dat", 1, 0, 1024), binary);
    EXPECT_EQ(read_workspace_file({t.text()}, "bin.dat", 2, 0, 1024), binary);
    // A served line is refused for a NUL even past the byte limit, and even
    // when it arrives in a later read than its start.
    t.file("late.dat", "ok\n" + std::string(100000, 'z') + std::string(1, '\0') + "\n");
    EXPECT_EQ(read_workspace_file({t.text()}, "late.dat", 1, 0, 1024), binary);
    // A NUL in the last line without a final newline.
    t.file("tail.dat", std::string("x\n\0", 3));
    EXPECT_EQ(read_workspace_file({t.text()}, "tail.dat", 1, 0, 1024), binary);
}

TEST(ReadFile, ResolutionAgainstSeveralRoots) {
    TempTree t;
    t.file("first/common.txt", "first\n");
    t.file("second/only2.txt", "second\n");
    t.file("second/src/main.c", "int main;\n");
    const ProjectScope roots = {t.text("first"), t.text("second")};
    // The first root contains the joined path lexically and wins, although
    // the file is only under the second root.
    EXPECT_EQ(read(roots, "only2.txt").get("error").as_string(), kUnavailable);
    EXPECT_EQ(read(roots, t.text("second/only2.txt")).get("content").as_string(), "second\n");
    EXPECT_EQ(read({t.text("second")}, "only2.txt").get("content").as_string(), "second\n");
    EXPECT_EQ(read(roots, "common.txt").get("content").as_string(), "first\n");
    // The path is reported as joined, separators of the argument kept.
    const std::string sep = windows_paths() ? "\\" : "/";
    EXPECT_EQ(read({t.text("second")}, "src/main.c").get("path").as_string(), t.text("second") + sep + "src/main.c");
    EXPECT_EQ(read({}, "common.txt").get("error").as_string(), kUnavailable);
}

// Records every call that reaches the file system, and refuses the opening
// of one file as the system would (being root cannot get past it).
class RecordingProbe : public platform::FileSystemProbe {
public:
    explicit RecordingProbe(std::u16string refused_open = {}) : refused_open_(std::move(refused_open)) {
        previous_ = platform::set_file_system_probe(this);
    }
    ~RecordingProbe() override { platform::set_file_system_probe(previous_); }
    bool allow(platform::FileSystemCall call, std::u16string_view path) override {
        ++calls;
        if (refuse_all) return false;
        return !(call == platform::FileSystemCall::Open && !refused_open_.empty() && path.ends_with(refused_open_));
    }
    int calls = 0;
    bool refuse_all = false;  // nothing reaches the system at all

private:
    std::u16string refused_open_;
    platform::FileSystemProbe* previous_ = nullptr;
};

TEST(ReadFile, UnopenableFile) {
    TempTree t;
    t.file("locked.txt", "x\n");
    t.file("open.txt", "y\n");
    RecordingProbe probe(u"locked.txt");
    EXPECT_EQ(read_workspace_file({t.text()}, "locked.txt", 1, 0, 1024),
              R"({"error":"file could not be opened","ok":false})");
    EXPECT_EQ(read({t.text()}, "open.txt").get("content").as_string(), "y\n");
}

// Where paths have Windows forms, a device or namespace path, a share no
// root lies on, or a stream or device name is refused before the system is
// asked anything (a status query of \\attacker\share offers the user's
// credentials to that host). Elsewhere the same texts are ordinary names
// below the root, and are refused because no such file exists.
TEST(ReadFile, RefusedBeforeAnyFileSystemCall) {
    TempTree t;
    const std::string refused = R"({"error":"file is outside Project Scope or unavailable","ok":false})";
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
        RecordingProbe probe;
        EXPECT_EQ(read_workspace_file({t.text()}, path, 1, 0, 1024), refused) << path;
        if (windows_paths()) {
            EXPECT_EQ(probe.calls, 0) << path;
        }
    }
    // A share a root lies on is looked at like any other path.
    if (windows_paths()) {
        RecordingProbe probe;
        probe.refuse_all = true;
        EXPECT_EQ(read_workspace_file({"\\\\nas\\proj\\app"}, "\\\\NAS\\Proj\\x.txt", 1, 0, 1024), refused);
        EXPECT_GT(probe.calls, 0);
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
        EXPECT_EQ(read_workspace_file({scope}, path, 1, 0, 262144), refused) << path;

    // Plain reads in the same tree still work, through a link that stays inside too.
    EXPECT_EQ(read({scope}, "plain.txt").get("content").as_string(), "plain text\n");
    EXPECT_EQ(read({scope}, "dir_in/note.txt").get("content").as_string(), "inner note\n");
    EXPECT_EQ(read({scope}, "inner/./note.txt").get("content").as_string(), "inner note\n");
}
