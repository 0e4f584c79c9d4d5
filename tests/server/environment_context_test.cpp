// The one reader of the environment: what each variable gives a call.
// Everything else in the tests builds its context by hand.
#include <gtest/gtest.h>

#include "broker/server/environment_context.h"
#include "tarvik/platform/app_data.h"
#include "tarvik/platform/fs.h"
#include "tests/support/fake_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// The scope file is read through the source's host.
FakeHost host;
CallControl* broker_saw = nullptr;
const EnvironmentContextSource source(host, [](const BrokerRequest&, CallControl& control) {
    broker_saw = &control;
    return BrokerReply::unreachable();
});

}  // namespace

// Every part is built on the source's host and carries the asking call's
// control, the Broker's included.
TEST(EnvironmentContext, EveryPartHoldsTheHostAndTheCallsControl) {
    CallControl control;
    const WorkspaceContext workspace = source.workspace(control);
    const TerminalContext terminal = source.terminal(control);
    const BridgeSearch memory = source.memory(control);
    EXPECT_EQ(workspace.host, &host);
    EXPECT_EQ(terminal.host, &host);
    EXPECT_EQ(memory.host, &host);
    EXPECT_EQ(workspace.control, &control);
    EXPECT_EQ(terminal.control, &control);
    EXPECT_EQ(memory.control, &control);
    broker_saw = nullptr;
    EXPECT_EQ(source.broker(control)(QueryRequest{}).outcome, BrokerReply::Outcome::Unreachable);
    EXPECT_EQ(broker_saw, &control);
}

TEST(EnvironmentContext, ProjectScopeFromTheVariables) {
    const std::string file = memory_path_text("s/scope.json");
    host.add_file(utf8_to_wide(file), "\xEF\xBB\xBF[\"/a\",\"\",7,\"/b\"]");
    const struct {
        std::optional<std::string> scope_file;
        std::optional<std::string> roots;
        ProjectScope expected;
    } cases[] = {
        {std::nullopt, R"(["/r1","/r2"])", {"/r1", "/r2"}},
        {std::nullopt, std::nullopt, {}},
        {std::nullopt, "not json", {}},
        {file, R"(["/r1"])", {"/a", "/b"}},  // the file decides, byte order mark and all
        {"", R"(["/r1"])", {}},              // a set but empty file variable decides too
        {memory_path_text("s/missing.json"), R"(["/r1"])", {}},
    };
    for (const auto& c : cases) {
        ScopedEnv scope_file("TARVIK_WORKSPACE_SCOPE_FILE", c.scope_file);
        ScopedEnv roots("TARVIK_WORKSPACE_ROOTS", c.roots);
        EXPECT_EQ(source.workspace(uncancelled_call()).scope, c.expected)
            << c.scope_file.value_or("-") << " " << c.roots.value_or("-");
    }
}

TEST(EnvironmentContext, RecordingsAndDataLayoutFolders) {
    const WideString known = platform::local_app_data_folder();
    {
        ScopedEnv local("LOCALAPPDATA", "/elsewhere/local");
        ScopedEnv window("TARVIK_WINDOW_ID", "0123456789abcdef0123456789ABCDEF");
        const TerminalContext c = source.terminal(uncancelled_call());
        EXPECT_EQ(c.app_folder, platform::append_path(u"/elsewhere/local", u"TarvikApp"));
        // The data layout follows the system's known folder, read anew.
        const WideString data_root = platform::append_path(platform::local_app_data_folder(), u"TarvikApp");
        EXPECT_EQ(c.data.data_root, data_root);
        EXPECT_NE(c.data.window_dir, c.data.data_root);
    }
    {
        // Without the variable the recordings live beside the rest of the data.
        ScopedEnv local("LOCALAPPDATA", std::nullopt);
        ScopedEnv window("TARVIK_WINDOW_ID", "not-an-id");
        const TerminalContext c = source.terminal(uncancelled_call());
        const WideString base = platform::local_app_data_folder();
        EXPECT_EQ(c.app_folder, base.empty() ? WideString() : platform::append_path(base, u"TarvikApp"));
        EXPECT_EQ(c.data.window_dir, c.data.data_root);
    }
    EXPECT_EQ(platform::local_app_data_folder(), known);
}

TEST(EnvironmentContext, WorkspaceOnlyIsReadForEveryRequest) {
    {
        ScopedEnv mode("TARVIK_WORKSPACE_ONLY", "1");
        EXPECT_TRUE(source.workspace_only());
    }
    {
        ScopedEnv mode("TARVIK_WORKSPACE_ONLY", std::nullopt);
        EXPECT_FALSE(source.workspace_only());
    }
}
