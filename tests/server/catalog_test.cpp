#include <gtest/gtest.h>

#include <set>

#include "broker/server/catalog.h"
#include "broker/server/environment_context.h"
#include "broker/server/tool_table.h"

using namespace tarvikapp;

namespace {

std::vector<std::string> listed_names(bool workspace_only) {
    std::vector<std::string> names;
    const JsonValue list = tool_list(workspace_only);
    for (const auto& entry : list.elements())
        names.push_back(entry.get("name").as_string());
    return names;
}

}  // namespace

// The whole catalogue in its order, with whether the short list keeps it.
const std::pair<const char*, bool> kCatalogue[] = {
    {"workspace_search", true},
    {"workspace_find_files", true},
    {"workspace_read_file", true},
    {"tarvik_terminal", true},
    {"tarvik_browser", true},
    {"tarvik_browser_control", true},
    {"memory_search", true},
    {"memory_recent", true},
    {"memory_get", true},
    {"memory_relationships", true},
    {"tarvik_query", true},
    {"tarvik_mcp", true},
    {"tarvik_operation_status", true},
    {"tarvik_mcp_file_upload", false},
    {"tarvik_ssh", false},
    {"tarvik_aws", false},
    {"broker_job_submit", false},
    {"broker_job_status", false},
    {"broker_job_cancel", false},
    {"broker_job_resume", false},
    {"broker_capabilities_list", false},
};

std::vector<std::string> expected_names(bool workspace_only) {
    std::vector<std::string> names;
    for (const auto& [name, short_list] : kCatalogue) {
        if (short_list || !workspace_only) names.push_back(name);
    }
    return names;
}

TEST(Catalog, OrderAndWorkspaceOnlyMode) {
    const std::vector<std::string> full = expected_names(false);
    ASSERT_EQ(full.size(), 21u);
    ASSERT_EQ(expected_names(true).size(), 13u);
    EXPECT_EQ(listed_names(false), full);
    EXPECT_EQ(listed_names(true), expected_names(true));
    // What the environment's value means (a value too long to read arrives
    // empty: see the end-to-end tests).
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"1yes", true}, {"0", false}, {"true", false}, {"", false}, {" 1", false},
    };
    for (const auto& [value, workspace_only] : cases) {
        EXPECT_EQ(workspace_only_value(value), workspace_only) << "'" << value << "'";
    }
}

// Every row is reachable by its own name, answers one way, and lists an
// entry of the same name; nothing outside the catalogue has a row.
TEST(Catalog, EveryRowRoutesAndListsUnderItsName) {
    std::set<std::string> catalogue;
    for (const auto& [name, short_list] : kCatalogue)
        catalogue.insert(name);
    std::set<std::string> seen;
    for (const ToolRow& row : tool_table()) {
        const std::string name(row.name);
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
        EXPECT_TRUE(catalogue.count(name)) << "not in the catalogue: " << name;
        EXPECT_EQ(find_tool(name), &row) << name;
        EXPECT_NE(row.handler, nullptr) << name;
        EXPECT_EQ(row.entry().get("name").as_string(), name);
    }
    EXPECT_EQ(find_tool(""), nullptr);
    EXPECT_EQ(find_tool("broker_job_"), nullptr);
    EXPECT_EQ(find_tool("workspace_search "), nullptr);
}

// The member names at the top level of one written object, in the order
// the text has them (the value itself keeps members sorted, so only the
// text can show the order we really send).
std::vector<std::string> top_level_keys(const std::string& text) {
    std::vector<std::string> keys;
    int depth = 0;
    bool expect_key = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            if (depth == 1 && expect_key) keys.push_back(text.substr(i + 1, end - i - 1));
            expect_key = false;
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            expect_key = depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
        }
    }
    return keys;
}

TEST(Catalog, EveryEntryHasOnlyTheKnownMembersInKeyOrder) {
    const JsonValue list = tool_list(false);
    for (const auto& entry : list.elements()) {
        const std::string text = dump(entry);
        std::vector<std::string> keys = top_level_keys(text);
        ASSERT_FALSE(keys.empty()) << text;
        if (keys.front() == "annotations") keys.erase(keys.begin());
        EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"})) << text;
        EXPECT_EQ(entry.get("inputSchema").get("type").as_string(), "object") << text;
        EXPECT_TRUE(entry.get("inputSchema").get("properties").is_object()) << text;
    }
    // The scan itself reads order from the text, not from a sorted value.
    EXPECT_EQ(top_level_keys(R"({"name":"x","a":{"z":[1,"}"]},"d\\\"":"{"})"),
              (std::vector<std::string>{"name", "a", R"(d\\\")"}));
}
