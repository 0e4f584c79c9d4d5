// The executable search behind find_ripgrep: own directory, system
// directories and absolute PATH entries, never the current directory.
#include <gtest/gtest.h>

#include "broker/workspace/ripgrep_search.h"
#include "tarvik/platform/env.h"
#include "tarvik/platform/exe_search.h"
#include "tarvik/platform/host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// PATH and the current directory changed for one test, then put back.
class SearchEnvironment {
public:
    SearchEnvironment(const std::string& path, const std::filesystem::path& cwd)
        : path_(platform::env_value("PATH")), cwd_(std::filesystem::current_path()) {
        platform::env_set("PATH", path);
        std::filesystem::current_path(cwd);
    }
    ~SearchEnvironment() {
        std::filesystem::current_path(cwd_);
        if (path_)
            platform::env_set("PATH", *path_);
        else
            platform::env_unset("PATH");
    }

private:
    std::optional<std::string> path_;
    std::filesystem::path cwd_;
};

std::string exe(const std::string& name) {
    return name + built_program("x").extension().string();
}

// The platform's PATH list separator.
std::string path_list(const std::vector<std::string>& dirs) {
    const std::string sep = built_program("x").extension() == ".exe" ? ";" : ":";
    std::string out;
    for (const auto& d : dirs)
        out += (out.empty() ? "" : sep) + d;
    return out;
}

void install(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(built_program("rg_standin"), dir / name);
}

}  // namespace

TEST(FindExecutable, NeverTheCurrentDirectoryNorRelativePathEntries) {
    TempTree dir;
    const std::string rg = exe("rg");
    install(dir.dir(), rg);          // planted in the current directory
    install(dir.dir() / "rel", rg);  // reachable through a relative PATH entry
    std::filesystem::create_directories(dir.dir() / "empty");
    SearchEnvironment env(path_list({"", ".", "rel", ".\\rel", utf8(dir.dir() / "empty")}), dir.dir());
    EXPECT_EQ(platform::find_executable(utf8_to_wide(rg)), u"");
    EXPECT_EQ(find_ripgrep(platform::system_host()), u"");
}

TEST(FindExecutable, OwnDirectoryThenAbsolutePathEntriesInOrder) {
    TempTree dir;
    const std::string rg = exe("rg");
    std::filesystem::create_directories(dir.dir() / "first" / rg);  // a directory of that name does not count
    install(dir.dir() / "second", rg);
    install(dir.dir() / "third", rg);
    std::filesystem::create_directories(dir.dir() / "elsewhere");
    SearchEnvironment env(path_list({utf8(dir.dir() / "first"), utf8(dir.dir() / "second"), utf8(dir.dir() / "third")}),
                          dir.dir() / "elsewhere");
    EXPECT_EQ(wide_to_utf8(find_ripgrep(platform::system_host())), utf8(dir.dir() / "second" / rg));

    // The program's own directory comes before PATH: the stand-in lives
    // beside this test program.
    install(dir.dir() / "second", exe("rg_standin"));
    EXPECT_EQ(wide_to_utf8(platform::find_executable(utf8_to_wide(exe("rg_standin")))),
              utf8(built_program("rg_standin")));
}
