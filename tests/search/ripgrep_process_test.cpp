// The ripgrep engine with a child process: a stand-in that echoes its
// arguments (both targets), and Debian's real ripgrep where it is
// installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "broker/workspace/ripgrep_search.h"
#include "tarvik/platform/env.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// The roots searched by a real child on this machine.
WorkspaceContext on_system(ProjectScope roots) {
    WorkspaceContext context;
    context.scope = std::move(roots);
    context.host = &platform::system_host();
    return context;
}

// A copy of the stand-in named like ripgrep in a folder of its own.
WideString install_standin(const TempTree& dir) {
    const auto standin = built_program("rg_standin");
    const auto target = dir.dir() / ("rg" + standin.extension().string());
    std::filesystem::copy_file(standin, target);
    return utf8_to_wide(utf8(target));
}

class StandinMode {
public:
    explicit StandinMode(const std::string& mode) { platform::env_set("TARVIK_RG_STANDIN_MODE", mode); }
    ~StandinMode() {
        platform::env_unset("TARVIK_RG_STANDIN_MODE");
        platform::env_unset("TARVIK_RG_STANDIN_REPORT");
    }
};

std::vector<std::string> previews(const JsonValue& result) {
    std::vector<std::string> out;
    for (const auto& hit : result.get("hits").elements())
        out.push_back(hit.get("preview").as_string());
    return out;
}

std::vector<std::string> excluded_globs() {
    std::vector<std::string> args;
    for (const char* name : {".git", "node_modules", "build", "vendor", "third_party", ".venv", "__pycache__", ".vs",
                             ".idea", "bin", "obj", "dist", "out", ".tmpcl"}) {
        args.push_back("--glob");
        args.push_back(std::string("!**/") + name + "/**");
    }
    return args;
}

}  // namespace

TEST(RipgrepProcess, EveryPieceArrivesAsOneUnchangedArgument) {
    TempTree dir;
    const WideString rg = install_standin(dir);
    const std::string queries[] = {
        "say \"hi\" now",
        "two  words",
        "-e",
        "--files",
        "trailing\\",
        "trailing\\\\",
        "\\\"mixed\\\\\"",
        "tab\there",
        "na\xC3\xAFve \xE4\xB8\xAD",
        "%PATH% $HOME ^&|<>",
        "\"",
        "",
    };
    for (const std::string& query : queries) {
        WorkspaceSearchRequest request;
        request.query = query;
        request.file_types = {"h"};
        request.exclude_glob = "gen dir\\";
        request.max_results = 1000;
        const ProjectScope roots = {"C:\\two words\\", "-root", "/r\"q"};
        const JsonValue result = run_ripgrep_search(on_system(roots), request, rg);

        std::vector<std::string> expected = {"--no-config", "--json", "--line-number", "--column", "--color", "never",
                                             "-i",          "-F"};
        for (const auto& g : excluded_globs())
            expected.push_back(g);
        for (const char* piece : {"--glob", "*.h", "--glob", "!gen dir\\", "--", query.c_str()})
            expected.push_back(piece);
        for (const auto& root : roots)
            expected.push_back(root);
        EXPECT_EQ(previews(result), expected) << query;
        // Line numbers are the argument positions; the error text mixed into
        // the pipe gives no hit.
        ASSERT_EQ(result.get("count").as_int64(0), static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(result.get("hits").at(expected.size() - 1).get("line").as_int64(0),
                  static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(dump(result.get("fileCount")), "1");
    }
}

TEST(RipgrepProcess, FailingRipgrepGivesNoHits) {
    TempTree dir;
    const WideString rg = install_standin(dir);
    StandinMode mode("fail");
    WorkspaceSearchRequest request;
    request.query = "(";
    request.regex = true;
    EXPECT_EQ(dump(run_ripgrep_search(on_system({"r"}), request, rg)),
              R"({"count":0,"fileCount":0,"hits":[],"ok":true,"truncated":false})");
}

// The stand-in floods its pipe with matches until a write fails, then
// writes how much it wrote to a report file. The report is there as soon
// as the search returns only if the pipe was closed before the final wait,
// instead of leaving the stand-in blocked on a full pipe.
std::uint64_t flood(const std::string& path, std::int32_t max_results, JsonValue& result) {
    TempTree dir;
    const WideString rg = install_standin(dir);
    StandinMode mode("flood");
    const std::string report = utf8(dir.dir() / "report.txt");
    platform::env_set("TARVIK_RG_STANDIN_REPORT", report);
    platform::env_set("TARVIK_RG_STANDIN_PATH", path);
    WorkspaceSearchRequest request;
    request.query = "flood";
    request.max_results = max_results;
    result = run_ripgrep_search(on_system({"r"}), request, rg);
    platform::env_unset("TARVIK_RG_STANDIN_PATH");
    std::ifstream in(report);
    std::uint64_t written = 0;
    EXPECT_TRUE(in >> written) << "the stand-in was still writing";
    return written;
}

TEST(RipgrepProcess, OutputIsCutAt32MiBAndRipgrepIsLetGo) {
    // Matches in a sensitive file are all dropped: only the cap ends it.
    JsonValue result;
    const std::uint64_t written = flood("flood.pem", 50, result);
    EXPECT_EQ(dump(result), R"({"count":0,"fileCount":0,"hits":[],"ok":true,"truncated":false})");
    EXPECT_GE(written, kRipgrepOutputCap - (256u << 10));
    EXPECT_LE(written, kRipgrepOutputCap + (1u << 20));
}

TEST(RipgrepProcess, CollectionStopsOnceTheLimitIsReached) {
    JsonValue result;
    const std::uint64_t written = flood("flood.txt", 50, result);
    EXPECT_EQ(result.get("count").as_int64(0), 50);
    EXPECT_TRUE(result.get("truncated").as_bool(false));
    // Far below the cap: nothing was read once the answer could not change.
    EXPECT_LE(written, 4u << 20);
}

TEST(RipgrepProcess, StartFailuresAndUnpassableArguments) {
    TempTree dir;
    WorkspaceSearchRequest request;
    request.query = "x";
    const WideString missing = utf8_to_wide(utf8(dir.dir() / "no-such-rg.exe"));
    EXPECT_EQ(dump(run_ripgrep_search(on_system({"r"}), request, missing)),
              R"({"error":"Could not start rg","hits":[],"ok":false})");

    // A NUL would end the command line early and ripgrep would search its
    // current directory instead of the roots.
    const WideString rg = install_standin(dir);
    for (const auto& [query, root] : {std::pair<std::string, std::string>{std::string("a\0b", 3), "r"},
                                      std::pair<std::string, std::string>{"a", std::string("r\0", 2)}}) {
        request.query = query;
        EXPECT_EQ(dump(run_ripgrep_search(on_system({root}), request, rg)),
                  R"({"error":"search arguments cannot contain NUL characters","hits":[],"ok":false})");
    }
}

// Debian's ripgrep (the Linux build machines have it; Windows has none).
class RealRipgrep : public ::testing::Test {
protected:
    void SetUp() override {
        rg_ = find_ripgrep(platform::system_host());
        if (rg_.empty()) GTEST_SKIP() << "ripgrep is not installed";
        tree_.file("a.txt", "Foo bar\nfoo\nFOO\nx a.b y\naxb\n");
        tree_.file("crlf.txt", "line one Foo\r\nsecond\r\n");
        tree_.file("long.txt", "Foo" + std::string(297, 'z') + "\n");
        tree_.file("node_modules/m.txt", "Foo\n");
        tree_.file("src/node_modules/n.txt", "Foo\n");
        tree_.file("build", "Foo\n");  // a file, not an excluded directory
        tree_.file("id.key", "Foo key\n");
        tree_.file("aws_credentials.json", "Foo\n");
        tree_.file("src/x.cs", "Foo\n");
        tree_.file("src/y.cpp", "Foo\n");
        tree_.file("src/z.h", "Foo\n");
    }

    // The hits as "relative path:line:column" in sorted order.
    std::set<std::string> run(WorkspaceSearchRequest request, JsonValue* result = nullptr) {
        request.max_results = request.max_results == 100 ? 1000 : request.max_results;
        const JsonValue r = run_ripgrep_search(on_system({tree_.text()}), request, rg_);
        EXPECT_TRUE(r.get("ok").as_bool(false)) << dump(r);
        std::set<std::string> hits;
        const std::string prefix = tree_.text() + "/";
        for (const auto& hit : r.get("hits").elements()) {
            std::string path = hit.get("path").as_string();
            if (path.starts_with(prefix)) path = path.substr(prefix.size());
            hits.insert(path + ":" + dump(hit.get("line")) + ":" + dump(hit.get("column")));
        }
        if (result) *result = r;
        return hits;
    }

    TempTree tree_;
    WideString rg_;
};

// A configuration file named by RIPGREP_CONFIG_PATH never reaches the
// search: with it, ripgrep would follow a link out of the root, and show
// hidden and ignored files.
TEST_F(RealRipgrep, UserConfigurationIsNotRead) {
    TempTree outside;
    outside.file("secret.txt", "Foo outside\n");
    std::filesystem::create_directory_symlink(outside.dir(), tree_.dir() / "linked");
    tree_.file(".hidden.txt", "Foo hidden\n");
    tree_.file(".ignore", "ignored.txt\n");
    tree_.file("ignored.txt", "Foo ignored\n");
    const auto config = tree_.file("rgconfig", "--follow\n--hidden\n--no-ignore\n");
    platform::env_set("RIPGREP_CONFIG_PATH", utf8(config));
    WorkspaceSearchRequest request;
    request.query = "Foo";
    request.case_sensitive = true;
    const auto hits = run(request);
    platform::env_unset("RIPGREP_CONFIG_PATH");
    EXPECT_EQ(hits, (std::set<std::string>{"a.txt:1:1", "build:1:1", "crlf.txt:1:10", "long.txt:1:1", "src/x.cs:1:1",
                                           "src/y.cpp:1:1", "src/z.h:1:1"}));
}

// Names that are not valid UTF-8 come as base64 bytes from ripgrep: a
// sensitive one is still dropped, another shows U+FFFD.
TEST_F(RealRipgrep, NamesThatAreNotUtf8) {
    tree_.file("server\xff.pem", "Foo key\n");
    tree_.file("my\xff_credentials.json", "Foo\n");
    tree_.file("odd\xff.txt", "Foo odd\n");
    WorkspaceSearchRequest request;
    request.query = "Foo";
    request.case_sensitive = true;
    const auto hits = run(request);
    EXPECT_TRUE(hits.contains("odd\xEF\xBF\xBD.txt:1:1")) << ::testing::PrintToString(hits);
    for (const auto& hit : hits) {
        EXPECT_FALSE(hit.starts_with("server")) << hit;
        EXPECT_FALSE(hit.starts_with("my")) << hit;
    }
}
