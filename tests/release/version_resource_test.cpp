// The shipped Windows programs carry a version resource and an application
// manifest. Read back from the built files through the system's own version
// reader and resource loader (under Wine on Linux hosts), the way Explorer's
// properties page or an installer sees them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tarvik/platform/version_resource.h"
#include "tests/support/run_program.h"

using namespace tarvikapp;

namespace {

std::string version_file() {
    std::ifstream in(std::string(TARVIK_SOURCE_DIR) + "/VERSION");
    std::string line;
    std::getline(in, line);
    return line;
}

struct Program {
    const char* name;
    const char* description;
};

const Program kPrograms[] = {
    {"tarvik-broker", "TarvikApp MCP server for AI coding agents"},
    {"com.tarvik.1password", "TarvikApp 1Password sidecar"},
};

}  // namespace

TEST(VersionResource, BothProgramsNameTheirVersionProductAndFile) {
    if (!platform::executables_carry_version_resources()) GTEST_SKIP() << "no version resources on this system";
    const std::string version = version_file();
    ASSERT_FALSE(version.empty());
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        platform::VersionResource res;
        std::string error;
        ASSERT_TRUE(platform::read_version_resource(tarvikapp::testing::built_program(program.name), res, &error))
            << error;
        EXPECT_EQ(res.file_version, version + ".0");
        EXPECT_EQ(res.product_version, version + ".0");
        EXPECT_EQ(res.strings["FileVersion"], version);
        EXPECT_EQ(res.strings["ProductVersion"], version);
        EXPECT_EQ(res.strings["ProductName"], "TarvikApp");
        EXPECT_EQ(res.strings["FileDescription"], program.description);
        EXPECT_EQ(res.strings["InternalName"], program.name);
        EXPECT_EQ(res.strings["OriginalFilename"], std::string(program.name) + ".exe");
        EXPECT_EQ(res.strings["LegalCopyright"].rfind("Copyright (C) ", 0), 0u) << res.strings["LegalCopyright"];
    }
}

TEST(VersionResource, ManifestRunsAsInvokerOnWindows10And11WithLongPaths) {
    if (!platform::executables_carry_version_resources()) GTEST_SKIP() << "no manifests on this system";
    const std::string version = version_file();
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        platform::VersionResource res;
        std::string error;
        ASSERT_TRUE(platform::read_version_resource(tarvikapp::testing::built_program(program.name), res, &error))
            << error;
        const std::string& m = res.manifest;
        EXPECT_EQ(m.rfind("<?xml ", 0), 0u) << "manifest must start with the XML declaration, no byte order mark";
        for (const std::string& part : {
                 std::string("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
                 std::string("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
                 std::string("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                             "</longPathAware>"),
                 "name=\"TarvikApp." + std::string(program.name) + "\" version=\"" + version + ".0\"",
             })
            EXPECT_NE(m.find(part), std::string::npos) << part << "\nin\n" << m;
    }
}
