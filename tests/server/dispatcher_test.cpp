/*
 * Feeds single JSON-RPC lines to handle_mcp_line and compares the text that comes back. The
 * handler takes a line and a context source and gives an optional string, where an empty optional
 * means nothing is sent. Tests that need no special context go through a small helper with a stub
 * Broker; the others set up their own source and make a Broker or host that throws, or change the
 * source between calls. Several tests send a plain ping after a failure, so they check both the
 * error reply and that the next line is still answered.
 */
#include <gtest/gtest.h>

#include <new>

#include <stdexcept>

#include "broker/protocol/rpc.h"
#include "broker/server/dispatcher.h"
#include "tests/server/allocation_cap.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixed_context.h"
#include "tests/support/temp_tree.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

// An unreachable Broker and an empty Project Scope, on an empty host.
std::optional<std::string> handle(std::string_view line) {
    // One host is built on the first call and shared by the later ones, while the source is new
    // each time, so no context carries over from line to line.
    static const FakeHost host;
    FixedContextSource source;
    source.use_host(host);
    source.context.broker = [](const auto&) { return BrokerCallable::result_type(); };
    return handle_mcp_line(line, source);
}

// The id is null even when the broken text holds one: the unclosed {"id":1 gets this same reply.
// Valid JSON that is not an object, such as [1,2], gets it too.
const char* kParseError = R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";

}  // namespace

// Replies are compared as whole strings, so member order and number spelling count. Members come
// back sorted by key: the id {"b":1,"a":[2]} returns as {"a":[2],"b":1}. An id of 1.50 keeps its
// last zero. Method names are case-sensitive, and a request without "jsonrpc" is still answered.
TEST(Dispatcher, RepliesByteForByte) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"x"})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":7,"method":"initialize"})",
         R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tarvik-query-broker","version":"1"}}})"},
        {R"({"id":9,"method":"ping","params":{"x":1}})", R"({"id":9,"jsonrpc":"2.0","result":{}})"},
        {"[1,2]", kParseError},
        {"{\"id\":1", kParseError},
        {R"({"id":1,"method":"initialize"}x)", kParseError},
        {"   ", kParseError},
        {"\"str\"", kParseError},
        {R"({"id":"abc","method":"x"})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":"abc","jsonrpc":"2.0"})"},
        {R"({"id":1.50,"method":"x"})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":1.50,"jsonrpc":"2.0"})"},
        {R"({"id":true,"method":"x"})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":true,"jsonrpc":"2.0"})"},
        {R"({"id":{"b":1,"a":[2]},"method":"x"})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":{"a":[2],"b":1},"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":5})", R"({"error":{"code":-32601,"message":"method not found"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"tools/call","params":{"name":"nope"}})",
         R"({"error":{"code":-32602,"message":"unknown tool"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"tools/call"})",
         R"({"error":{"code":-32602,"message":"unknown tool"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"tools/call","params":{"name":"broker_job_other"}})",
         R"({"error":{"code":-32602,"message":"unknown tool"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"Initialize"})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":2,"jsonrpc":"2.0"})"},
    };
    for (const auto& [line, reply] : cases) {
        const auto got = handle(line);
        // Stops the test before the next line reads an empty optional.
        ASSERT_TRUE(got.has_value()) << line;
        EXPECT_EQ(*got, reply) << line;
    }
}

TEST(Dispatcher, NotificationsAndEmptyMethodsGetNoReply) {
    // Silence has two causes here: the id is absent or null, or the method is absent, empty, null
    // or an array. A numeric method differs: 5 with an id gets "method not found" in the test
    // above.
    for (std::string_view line :
         {R"({"jsonrpc":"2.0","method":"x"})", R"({"jsonrpc":"2.0","id":null,"method":"initialize"})", R"({"id":1})",
          R"({"id":1,"method":""})", R"({"id":1,"method":null})", R"({"id":1,"method":["initialize"]})",
          R"({"method":"tools/call","params":{"name":"nope"}})"}) {
        EXPECT_FALSE(handle(line).has_value()) << line;
    }
}

TEST(Dispatcher, ToolsListIsOneObjectWithToolsArray) {
    const auto got = handle(R"({"id":4,"method":"tools/list","params":{"cursor":"x"}})");
    ASSERT_TRUE(got.has_value());
    // rfind with position 0 can match only at the start, so this is a prefix check. The unknown
    // cursor parameter does not change the reply.
    EXPECT_EQ(got->rfind(R"({"id":4,"jsonrpc":"2.0","result":{"tools":[)", 0), 0u) << *got;
    // The three characters close the tools array, the result and the reply, so nothing follows the
    // list.
    EXPECT_EQ(got->substr(got->size() - 3), "]}}");
}

// A line that runs out of memory is answered with an error and the next
// line is served as usual, whether reading or handling the line failed.
TEST(Dispatcher, OutOfMemoryAnswersTheLineAndKeepsServing) {
    // The constant is one character longer than a reply from the handler, so its last character is
    // cut before comparing.
    const std::string oom_null_id(kOutOfMemoryLine.substr(0, kOutOfMemoryLine.size() - 1));
    EXPECT_EQ(rpc_error(json_null(), kOutOfMemoryCode, kOutOfMemoryMessage), oom_null_id);

    // Reading: two million numbers need far more than the cap allows.
    std::string big = R"({"id":5,"method":"ping","params":[)";
    // The text is built before the cap starts, so only the handling of it can run short. It is
    // about 4,000,000 characters long.
    for (int i = 0; i < 2000000; ++i)
        big += "0,";
    // The closing 0 follows the last comma and keeps the JSON valid, so the failure comes from
    // memory and not from syntax.
    big += "0]}";
    {
        // The cap is 4 x 1,048,576 = 4,194,304 bytes and ends with this block.
        AllocationCap cap(4u << 20);
        // The line has id 5, but reading it failed, so the reply carries null.
        EXPECT_EQ(handle(big), oom_null_id);
        // Still under the cap: a short line must fit after the failed one.
        EXPECT_EQ(handle(R"({"id":6,"method":"ping"})"), R"({"id":6,"jsonrpc":"2.0","result":{}})");
    }

    // Handling: the request was read, so the answer carries its id.
    FixedContextSource starved;
    // Throwing by hand puts the failure at a known point, after the request has been read, with no
    // cap needed.
    starved.context.broker = [](const auto&) -> BrokerCallable::result_type { throw std::bad_alloc(); };
    EXPECT_EQ(
        handle_mcp_line(
            R"({"id":"q1","method":"tools/call","params":{"name":"tarvik_query","arguments":{"connection_alias":"db","sql":"select 1"}}})",
            starved),
        R"({"error":{"code":-32603,"message":"out of memory"},"id":"q1","jsonrpc":"2.0"})");
    EXPECT_EQ(handle(R"({"id":7,"method":"ping"})"), R"({"id":7,"jsonrpc":"2.0","result":{}})");
}

// The one exception boundary: a tool with an answer of its own for failure
// gives it, whatever was thrown; any other tool gets a JSON-RPC error, and
// the process goes on serving.
TEST(Dispatcher, AToolThatThrowsIsAnsweredNotFatal) {
    // A host whose program search fails in a way no tool expects.
    struct ThrowingSearch final : platform::HostWrapper {
        using HostWrapper::HostWrapper;
        WideString find_program(std::u16string_view) const override { throw std::runtime_error("lookup failed"); }
    };
    const FakeHost empty;
    const ThrowingSearch host(empty);
    FixedContextSource source;
    source.use_host(host);
    // An empty scope can end a workspace call early with "no search roots", so a root is given to
    // let the search get as far as the throwing host.
    source.context.workspace.scope = {"/anywhere"};
    source.context.broker = [](const auto&) -> BrokerCallable::result_type { throw std::logic_error("bug"); };
    // All three lines share one source, and ping comes last to follow both failures. The search
    // failure is a result with isError set, its object repeated as escaped text; the query failure
    // is a JSON-RPC error.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"id":1,"method":"tools/call","params":{"name":"workspace_search","arguments":{"query":"x"}}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\"workspace retrieval failed\",\"ok\":false}","type":"text"}],"isError":true,"structuredContent":{"error":"workspace retrieval failed","ok":false}}})"},
        {R"({"id":2,"method":"tools/call","params":{"name":"tarvik_query","arguments":{"connection_alias":"db","sql":"s"}}})",
         R"({"error":{"code":-32603,"message":"internal error"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"ping"})", R"({"id":3,"jsonrpc":"2.0","result":{}})"},
    };
    for (const auto& [line, reply] : cases) {
        EXPECT_EQ(handle_mcp_line(line, source), std::optional<std::string>(reply)) << line;
    }
}

// What a call sees comes from the source: its Project Scope, and the
// catalogue mode for tools/list, asked anew for every request.
TEST(Dispatcher, CallsSeeTheSourcesContext) {
    FakeHost host;
    host.add_file(memory_path("w/src/main.cpp"), "int main() {}\n");
    FixedContextSource source;
    source.use_host(host);
    source.context.workspace.scope = {memory_path_text("w")};
    const auto found = handle_mcp_line(
        R"({"id":1,"method":"tools/call","params":{"name":"workspace_find_files","arguments":{"query":"main"}}})",
        source);
    ASSERT_TRUE(found.has_value());
    // The backslash before the second quote matches the escaped copy of the answer inside the text
    // member.
    EXPECT_NE(found->find(R"("count\":1)"), std::string::npos) << *found;

    // Same source, same query: only the scope changes, so a scope kept from the first call would
    // show up here.
    source.context.workspace.scope.clear();
    EXPECT_NE(
        handle_mcp_line(
            R"({"id":2,"method":"tools/call","params":{"name":"workspace_find_files","arguments":{"query":"main"}}})",
            source)
            ->find("no search roots"),
        std::string::npos);

    // The source is captured by reference, so the mode set between the two counts reaches the
    // second request.
    auto tool_count = [&] {
        const auto list = handle_mcp_line(R"({"id":3,"method":"tools/list"})", source);
        return parse_json(*list).get("result").get("tools").size();
    };
    // The counts must match the catalogue table in the catalogue tests: 21 rows, 13 of them on the
    // short list.
    EXPECT_EQ(tool_count(), 21u);
    source.short_catalogue = true;
    EXPECT_EQ(tool_count(), 13u);
}
