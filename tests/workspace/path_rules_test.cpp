// Path keys, the name rules, containment, path syntax and the weakly
// canonical form.
#include <gtest/gtest.h>

#include <map>

#include "broker/workspace/path_rules.h"
#include "broker/workspace/special_paths.h"
#include "tarvik/platform/host.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

WideString w(const std::string& s) {
    return utf8_to_wide(s);
}

bool within(const WideString& path, const WideString& root) {
    return is_within_root(platform::system_host(), path, root);
}

}  // namespace

TEST(PathRules, PathKeyFoldsAsciiCaseAndBackslashOnly) {
    EXPECT_EQ(path_key(u"C:\\Work\\App/SRC\u00C4"), u"c:/work/app/src\u00C4");
}

TEST(PathRules, SensitiveFiles) {
    const struct {
        const char* path;
        bool sensitive;
    } cases[] = {
        {".env", true},
        {"C:\\app\\.ENV", true},
        {"/app/.env.production", true},
        {".env.", true},  // "starts with .env." holds for the bare prefix too
        {"/app/.ENV.", true},
        {"aws_credentials.json", true},
        {"src/UserCredentialStore.cs", true},
        {"server.PEM", true},
        {"id.key", true},
        {"cert.p12", true},
        {"bundle.pfx", true},
        {"..pem", true},
        // Files that hold a key or a login under their usual names.
        {"/home/u/.ssh/id_rsa", true},
        {"C:\\Users\\u\\.ssh\\ID_ED25519", true},
        {"id_dsa", true},
        {"id_ecdsa", true},
        {"id_ecdsa_sk", true},
        {"id_ed25519_sk", true},
        {".netrc", true},
        {"C:\\Users\\u\\_netrc", true},
        {".pgpass", true},
        {"site/.htpasswd", true},
        {".keystore", true},
        {"putty.PPK", true},
        {"vault.kdbx", true},
        {"release.jks", true},
        {"android.keystore", true},
        {"AuthKey_ABC123.p8", true},
        // An alternate-data-stream suffix is not part of the extension.
        {"C:\\app\\server.pem:stream", true},
        // On POSIX '\' is part of a name; either reading counts.
        {"/app/credential\\x", true},
        {"/app/x\\.env", true},
        {".pem", false},
        {"env.example", false},
        {"my.env", false},
        {"keys.txt", false},
        {"server.pem.bak", false},
        {".envrc", false},
        {"pem", false},
        {"/app/.env/readme.txt", false},
        // The public halves, other files beside them, and names that only
        // resemble the key names.
        {"/home/u/.ssh/id_rsa.pub", false},
        {"id_ed25519_sk.pub", false},
        {"known_hosts", false},
        {"authorized_keys", false},
        {"id_rsa_backup", false},
        {"my_id_rsa", false},
        {"netrc", false},
        {"release.asc", false},  // judged by its content
        {"page.p8.html", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_sensitive_file(w(c.path)), c.sensitive) << c.path;
}

TEST(PathRules, ExcludedDirectories) {
    const struct {
        const char* path;
        bool excluded;
    } cases[] = {
        {"C:\\app\\.Git", true}, {"/app/NODE_MODULES", true}, {"Bin", true},     {"/app/coverage", true},
        {"/app/.cache", true},   {"/app/Build", true},        {".tmpcl", true},  {"/app/build-tools", false},
        {"/app/src", false},     {"/app/.github", false},     {"caches", false}, {"/app/binaries", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_excluded_directory(w(c.path)), c.excluded) << c.path;
    const std::vector<WideString> expected = {u".git",  u"node_modules", u"build", u"vendor", u"third_party",
                                              u".venv", u"__pycache__",  u".vs",   u".idea",  u"bin",
                                              u"obj",   u"dist",         u"out",   u".tmpcl"};
    EXPECT_EQ(excluded_directory_names(), expected);
}

// Containment of canonical forms: Windows compares keys, POSIX compares as
// written (a case-sensitive file system where '\' is part of a name).
TEST(PathRules, CanonicalContainment) {
    struct Case {
        const char* path;
        const char* root;
        bool within;
    };
    const Case windows[] = {
        {"C:\\Proj\\a.txt", "C:\\Proj", true},
        {"c:\\proj\\SRC\\a.txt", "C:\\Proj", true},
        {"C:\\Proj", "C:\\Proj", true},
        {"C:\\Project\\a.txt", "C:\\Proj", false},
        {"C:\\Other\\a.txt", "C:\\Proj", false},
        {"C:\\x\\y", "C:\\", true},
        {"D:\\x", "C:\\", false},
        {"\\\\srv\\share\\a", "\\\\srv\\share", true},
        {"\\\\srv\\shared\\a", "\\\\srv\\share", false},
    };
    const Case posix[] = {
        {"/w/Proj/a.txt", "/w/Proj", true},
        {"/w/Proj", "/w/Proj", true},
        {"/w/Project/a.txt", "/w/Proj", false},
        {"/w/proj/x", "/w/Proj", false},
        {"/w/Proj\\x", "/w/Proj", false},
        {"/etc/passwd", "/", true},
        {"/tmp/allowed_evil/x", "/tmp/allowed", false},
    };
    if (windows_paths()) {
        for (const auto& c : windows)
            EXPECT_EQ(canonical_within(w(c.path), w(c.root)), c.within) << c.path;
    } else {
        for (const auto& c : posix)
            EXPECT_EQ(canonical_within(w(c.path), w(c.root)), c.within) << c.path;
    }
}

TEST(PathRules, WithinRootResolvesDotDotAndLinks) {
    TempTree t;
    t.file("Proj/a.txt");
    t.file("Other/a.txt");
    const WideString root = t.path("Proj").u16string();
    EXPECT_TRUE(within(t.path("Proj/a.txt").u16string(), root));
    EXPECT_TRUE(within(t.path("Proj/missing/deeper.txt").u16string(), root));
    EXPECT_FALSE(within(t.path("Proj/../Other/a.txt").u16string(), root));
    EXPECT_FALSE(within(t.path("Proj/missing/../../Other/a.txt").u16string(), root));
    // A root that does not exist still contains the paths below it.
    EXPECT_TRUE(within(t.path("Gone/x/y.txt").u16string(), t.path("Gone").u16string()));

    // A directory link inside the root that points outside: its target decides.
    const WideString scope = link_fixture("scope").u16string();
    EXPECT_FALSE(within(link_fixture("scope/dir_out/secret.txt").u16string(), scope));
    EXPECT_TRUE(within(link_fixture("scope/dir_in/note.txt").u16string(), scope));
}

TEST(PathRules, WeaklyCanonical) {
    TempTree t;
    t.file("a/b.txt");
    const std::string base = t.canonical();
    const std::string sep = windows_paths() ? "\\" : "/";
    // The existing part resolved, the rest normalised lexically.
    EXPECT_EQ(t.canonical("a/missing/../c/./d.txt"), base + sep + "a" + sep + "c" + sep + "d.txt");
    EXPECT_EQ(t.canonical("a/b.txt"), base + sep + "a" + sep + "b.txt");
    // Links resolved to their target.
    const auto via_link = platform::weakly_canonical(link_fixture("scope/dir_out/sub/deep.txt").u16string());
    const auto direct = platform::weakly_canonical(link_fixture("outside/sub/deep.txt").u16string());
    ASSERT_TRUE(via_link && direct);
    EXPECT_EQ(*via_link, *direct);
    if (windows_paths()) {
        // On-disk letter case, and the lexical form where nothing exists.
        EXPECT_EQ(platform::weakly_canonical(utf8_to_wide(utf8(t.path("A/B.TXT")))), w(t.canonical("a/b.txt")));
        EXPECT_EQ(platform::weakly_canonical(u"Q:\\Proj\\..\\Other\\a.txt"), WideString(u"Q:\\Other\\a.txt"));
    } else {
        EXPECT_EQ(platform::weakly_canonical(u"/nonexistent_tarvik/Proj/../Other/a.txt"),
                  WideString(u"/nonexistent_tarvik/Other/a.txt"));
    }
    EXPECT_FALSE(platform::weakly_canonical(u"").has_value());
}

TEST(PathRules, LinkLoopHasNoCanonicalForm) {
    TempTree t;
    if (!platform::create_symbolic_link(t.path("loop").u16string(), t.path("loop").u16string(), false)) {
        // Wine creates no links from the Windows side.
        GTEST_SKIP() << "this system cannot create a symbolic link here";
    }
    EXPECT_FALSE(platform::weakly_canonical(t.path("loop/x.txt").u16string()).has_value());
    EXPECT_FALSE(within(t.path("loop/x.txt").u16string(), t.dir().u16string()));
}

TEST(PathRules, AppendPath) {
    struct Case {
        const char* base;
        const char* relative;
        const char* joined;
    };
    const Case windows[] = {
        {"C:\\work\\app", "src/main.c", "C:\\work\\app\\src/main.c"},
        {"C:\\work\\app\\", "a.txt", "C:\\work\\app\\a.txt"},
        {"C:\\work\\app", "", "C:\\work\\app\\"},
        {"C:\\work\\app", "D:\\x.txt", "D:\\x.txt"},
        {"C:\\work\\app", "D:x.txt", "D:x.txt"},
        {"C:\\work\\app", "c:x.txt", "C:\\work\\app\\x.txt"},
        {"C:\\work\\app", "\\x.txt", "C:\\x.txt"},
        {"C:\\work\\app", "/x.txt", "C:/x.txt"},
        {"C:\\work\\app", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
        {"C:", "x.txt", "C:x.txt"},
    };
    const Case posix[] = {
        {"/work/app", "src/main.c", "/work/app/src/main.c"}, {"/work/app/", "a.txt", "/work/app/a.txt"},
        {"/work/app", "/etc/passwd", "/etc/passwd"},         {"/work/app", "..\\x", "/work/app/..\\x"},
        {"/work/app", "C:\\x", "/work/app/C:\\x"},
    };
    if (windows_paths()) {
        for (const auto& c : windows)
            EXPECT_EQ(platform::append_path(w(c.base), w(c.relative)), w(c.joined)) << c.relative;
    } else {
        for (const auto& c : posix)
            EXPECT_EQ(platform::append_path(w(c.base), w(c.relative)), w(c.joined)) << c.relative;
    }
}

// The Windows forms are refused where the file system has them; the rule
// itself is plain text and checked on every target.
TEST(PathRules, StreamAndDeviceForms) {
    const struct {
        const char* path;
        bool special;
    } cases[] = {
        {".env::$DATA", true},
        {"C:\\app\\.env::$DATA", true},
        {"C:\\app\\notes.txt:hidden", true},
        {"\\\\?\\C:\\app\\a.txt:s", true},
        {"\\\\srv\\share\\a.txt:s", true},
        {"C:\\app\\NUL", true},
        {"C:\\app\\con.txt", true},
        {"C:\\app\\CON .log", true},
        {"C:/app/aux", true},
        {"prn.", true},
        {"COM1", true},
        {"lpt9.tar.gz", true},
        {"C:\\app\\COM\u00B9", true},
        {"CONIN$", true},
        {"conout$.txt", true},
        {"C:\\app\\nul\\x.txt", true},
        {"C:\\app\\a.txt", false},
        {"D:relative.txt", false},
        {"\\\\?\\C:\\app\\a.txt", false},
        {"\\\\?\\UNC\\srv\\share\\a.txt", false},
        {"\\\\srv\\share\\a.txt", false},
        {"C:\\app\\console.txt", false},
        {"C:\\app\\COM10", false},
        {"C:\\app\\LPT0", false},
        {"C:\\app\\nul_file", false},
        {"C:\\app\\..\\app\\a.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_stream_or_device(w(c.path)), c.special) << c.path;
}

// Forms that reach devices, pipes or other machines as soon as the system
// is asked about them; plain text rules, checked on every target.
TEST(PathRules, DeviceNamespaceAndUncForms) {
    const struct {
        const char* path;
        bool device;
        const char* share;  // nullptr: not a UNC path; "": no usable share
    } cases[] = {
        {R"(\\.\pipe\x)", true, nullptr},
        {R"(\\?\C:\x)", true, nullptr},
        {R"(\??\C:\x)", true, nullptr},
        {"//./pipe/x", true, nullptr},
        {R"(/??/C:/x)", true, nullptr},
        {R"(\/?\GLOBALROOT\Device)", true, nullptr},
        {R"(\\.)", true, nullptr},
        {R"(\\?\UNC\Srv\Share\x)", true, "//srv/share"},
        {"//./unc/srv/share", true, "//srv/share"},
        {R"(\\attacker.example\share\x)", false, "//attacker.example/share"},
        {"//Srv/Share", false, "//srv/share"},
        {R"(\\srv\share\a\..\b)", false, "//srv/share"},
        {R"(\\srv\share\a\..\..\other\x)", false, ""},
        {R"(\\srv)", false, ""},
        {R"(\\srv\)", false, ""},
        {R"(\\\srv\share)", false, ""},
        {R"(\\srv\..\share)", false, ""},
        {R"(\\.x\share)", false, "//.x/share"},
        {R"(C:\x)", false, nullptr},
        {R"(\x\y)", false, nullptr},
        {R"(\.\x)", false, nullptr},
        {R"(?\x)", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_device_namespace(w(c.path)), c.device) << c.path;
        const auto share = unc_share_key(w(c.path));
        if (c.share == nullptr) {
            EXPECT_FALSE(share.has_value()) << c.path;
        } else {
            EXPECT_EQ(share, std::optional<WideString>(w(c.share))) << c.path;
        }
    }
}

// Junctions and other reparse points cannot be created under Wine (it
// refuses FSCTL_SET_REPARSE_POINT), so the rule that decides is checked
// directly: every name surrogate is a link, and so is a reparse point
// whose tag is unknown (Wine reports 0 for a directory link).
TEST(PathRules, ReparsePointDecision) {
    const struct {
        std::uint32_t attributes;
        std::uint32_t tag;
        bool link;
    } cases[] = {
        {0x20, 0, false},            // plain file
        {0x10, 0, false},            // plain directory
        {0x420, 0xA000000C, true},   // symbolic link to a file
        {0x410, 0xA000000C, true},   // symbolic link to a directory
        {0x410, 0xA0000003, true},   // junction (mount point)
        {0x410, 0x0, true},          // tag not reported
        {0x420, 0x80000017, false},  // compressed-file overlay: data, not a name
        {0x420, 0x9000001A, false},  // cloud placeholder
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::reparse_point_is_link(c.attributes, c.tag), c.link) << c.tag;
}

TEST(PathRules, LinksAndListing) {
    EXPECT_TRUE(platform::is_link(link_fixture("scope/dir_out").u16string()));
    EXPECT_FALSE(platform::is_link(link_fixture("scope/inner").u16string()));
    EXPECT_FALSE(platform::is_link(link_fixture("scope/plain.txt").u16string()));
    EXPECT_EQ(platform::file_type(link_fixture("scope/dir_out").u16string()), platform::FileType::Directory);
    EXPECT_EQ(platform::file_type(link_fixture("scope/plain.txt").u16string()), platform::FileType::Regular);
    EXPECT_EQ(platform::file_type(link_fixture("scope/none").u16string()), platform::FileType::NotFound);

    std::vector<platform::DirectoryEntry> entries;
    ASSERT_EQ(platform::list_directory(link_fixture("scope").u16string(), entries), platform::ListStatus::Ok);
    std::map<WideString, platform::EntryKind> kinds;
    for (const auto& e : entries)
        kinds[e.name] = e.kind;
    EXPECT_EQ(kinds.size(), 8u);
    EXPECT_EQ(kinds[u"dir_out"], platform::EntryKind::Link);
    EXPECT_EQ(kinds[u"dir_in"], platform::EntryKind::Link);
    EXPECT_EQ(kinds[u"inner"], platform::EntryKind::Directory);
    EXPECT_EQ(kinds[u"plain.txt"], platform::EntryKind::Regular);
    if (!windows_paths()) {
        // Wine shows a link to a file as a plain file (no reparse point).
        EXPECT_EQ(kinds[u"file_out.txt"], platform::EntryKind::Link);
        EXPECT_EQ(kinds[u"env_alias.txt"], platform::EntryKind::Link);
    }
    entries.clear();
    EXPECT_EQ(platform::list_directory(link_fixture("scope/none").u16string(), entries), platform::ListStatus::Failed);
    // A folder swapped for a link (or junction) after it was listed is not
    // entered: listing the link itself is refused.
    EXPECT_EQ(platform::list_directory(link_fixture("scope/dir_out").u16string(), entries),
              platform::ListStatus::AccessDenied);
    EXPECT_TRUE(entries.empty());
}

// Opening without following links: a file reached through a folder link
// is either refused or reported at its real place, never at the path that
// was asked for; a path without links reports itself.
TEST(PathRules, OpenWithoutLinksReportsTheRealPlace) {
    using platform::SharedReadFile;
    const auto plain = platform::weakly_canonical(link_fixture("scope/plain.txt").u16string());
    ASSERT_TRUE(plain);
    SharedReadFile direct;
    ASSERT_EQ(direct.open(*plain, SharedReadFile::Links::Refuse), SharedReadFile::OpenStatus::Ok);
    EXPECT_EQ(direct.final_path(), plain);

    const auto real = platform::weakly_canonical(link_fixture("outside/secret.txt").u16string());
    ASSERT_TRUE(real);
    const auto scope = platform::weakly_canonical(link_fixture("scope").u16string());
    ASSERT_TRUE(scope);
    const char16_t separator = platform::path_conventions().separator;
    const WideString through_link = *scope + separator + u"dir_out" + separator + u"secret.txt";
    SharedReadFile linked;
    if (linked.open(through_link, SharedReadFile::Links::Refuse) == SharedReadFile::OpenStatus::Ok) {
        EXPECT_EQ(linked.final_path(), real);
    }
}
