// tarvik_terminal in process, over a store and data folder held in memory:
// the policy and Safe Guard settings that decide a call are the ones its
// context's file system holds, and the data layout's directories are asked
// for on every call. (Every op's answer on real recordings: tests/e2e.)
#include <gtest/gtest.h>

#include <string>

#include "broker/terminal/terminal_tool.h"
#include "tarvik/platform/process_liveness.h"
#include "tests/policy/key_shapes.h"
#include "tests/terminal/store_fixture.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

JsonValue call(const MemoryStore& s, const std::string& arguments) {
    return terminal_tool(parse_json(arguments), s.context());
}

std::string code(const JsonValue& result) {
    return result.get("ok").as_bool(false) ? "ok" : result.get("error_code").as_string();
}

}  // namespace

TEST(TerminalTool, PolicyAndSettingsComeFromTheContext) {
    MemoryStore s;
    const std::string key = key_shape("gh", "p_", 36, 11);
    s.session("s", meta("s", "2030-01-01T00:00:00.000Z", false), line("command", "export T=" + key));
    const std::string recent = R"({"op":"recent","session":"s"})";
    const std::string rule = R"({"domain":"terminal","action_id":"terminal.transcript","decision":"ask"})";
    const WideString settings = s.context().data.safeguard_settings_file;
    const WideString local = s.context().data.local_policy_file;
    const WideString managed = s.context().data.managed_policy_file;

    const struct {
        const char* what;
        WideString file;
        std::string text;
        const char* code;
    } steps[] = {
        {"no files: Safe Guard holds the key back", {}, "", "SAFE_GUARD_REVIEW_REQUIRED"},
        {"Safe Guard off", settings, R"({"enabled":false})", "ok"},
        {"local policy asks", local, "{\"rules\":[" + rule + "]}", "approval_required"},
        {"managed policy unreadable", managed, "{", "permission_denied"},
    };
    int calls = 0;
    for (const auto& step : steps) {
        if (!step.file.empty()) s.files().add_file(step.file, step.text);
        EXPECT_EQ(code(call(s, recent)), step.code) << step.what;
        EXPECT_EQ(s.layouts_made(), ++calls) << step.what;
    }
    s.files().remove(managed);
    s.files().remove(local);
    const JsonValue shown = call(s, recent);
    ASSERT_EQ(code(shown), "ok");
    EXPECT_EQ(shown.get("events").at(0).get("content").as_string(), "export T=" + key);
}

// The settings file is read for the visible terminal's selection too.
TEST(TerminalTool, ContextSelectionIsReviewedUnderTheContextsSettings) {
    MemoryStore s;
    const std::string key = key_shape("gh", "p_", 36, 12);
    s.session("s", meta("s", "2030-01-01T00:00:00.000Z", false));
    s.files().set_running(platform::current_process_id());
    s.write("terminal-context.json", R"({"terminalSessionId":"s","selection":"token )" + key + R"(","processId":)" +
                                         std::to_string(platform::current_process_id()) + "}");
    EXPECT_EQ(code(call(s, R"({"op":"context"})")), "SAFE_GUARD_REVIEW_REQUIRED");
    s.files().add_file(s.context().data.safeguard_settings_file, R"({"enabled":false})");
    const JsonValue shown = call(s, R"({"op":"context"})");
    ASSERT_EQ(code(shown), "ok");
    EXPECT_EQ(shown.get("selection").as_string(), "token " + key);
}
