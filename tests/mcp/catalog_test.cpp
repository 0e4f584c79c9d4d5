/*
 * Checks the tool list that build_tool_list creates in-process: first its names and order under
 * different values of TARVIK_WORKSPACE_ONLY, then the shape of each entry. The list follows the
 * environment at the time of the call, so the first test sets the variable before each build and
 * clears it at the end.
 */
#include <gtest/gtest.h>

#include "broker/mcp/catalog.h"
#include "tarvik/platform/env.h"

using namespace tarvikapp;

namespace {

std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    const JsonValue list = build_tool_list();
    for (const auto& entry : list.elements()) names.push_back(entry.get("name").as_string());
    return names;
}

}  // namespace

TEST(Catalog, OrderAndWorkspaceOnlyMode) {
    const std::vector<std::string> full = {"workspace_search", "workspace_find_files", "workspace_read_file",
                                           "tarvik_query", "tarvik_ssh"};
    const std::vector<std::string> short_list(full.begin(), full.end() - 1);
    platform::env_unset("TARVIK_WORKSPACE_ONLY");
    EXPECT_EQ(listed_names(), full);
    // A leading 1 is needed but not sufficient: "1yes" turns the mode on, while "12345678" and "
    // 1" leave the full list.
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"1yes", true}, {"0", false}, {"true", false}, {"", false}, {"12345678", false}, {" 1", false},
    };
    for (const auto& [value, workspace_only] : cases) {
        platform::env_set("TARVIK_WORKSPACE_ONLY", value);
        EXPECT_EQ(listed_names(), workspace_only ? short_list : full) << "'" << value << "'";
    }
    platform::env_unset("TARVIK_WORKSPACE_ONLY");
}

TEST(Catalog, EveryEntryHasOnlyTheKnownMembersInKeyOrder) {
    const JsonValue list = build_tool_list();
    for (const auto& entry : list.elements()) {
        std::vector<std::string> keys;
        for (const auto& m : entry.members()) keys.push_back(m.key);
        // The optional annotations member sorts first, so it is dropped only from the front;
        // anywhere else it fails the comparison.
        if (keys.front() == "annotations") keys.erase(keys.begin());
        EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"})) << dump(entry);
        EXPECT_EQ(entry.get("inputSchema").get("type").as_string(), "object") << dump(entry);
        EXPECT_TRUE(entry.get("inputSchema").get("properties").is_object()) << dump(entry);
    }
}
