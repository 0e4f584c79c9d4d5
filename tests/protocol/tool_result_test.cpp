#include <gtest/gtest.h>

#include "broker/protocol/tool_result.h"
#include "broker/protocol/schema.h"

using namespace tarvikapp;

TEST(Results, TextForms) {
    EXPECT_EQ(tool_reply(JsonValue(3), ToolResult::text("hello", false)),
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"hello","type":"text"}]}})");
    EXPECT_EQ(tool_reply(JsonValue(3), ToolResult::text("a\nb", true)),
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"a\nb","type":"text"}],"isError":true}})");
}

TEST(Results, StructuredForms) {
    // Marked failed whatever ok says.
    EXPECT_EQ(
        tool_reply(JsonValue(2), ToolResult::structured_failed(parse_json(R"({"ok":true})"))),
        R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"ok\":true}","type":"text"}],"isError":true,"structuredContent":{"ok":true}}})");
    EXPECT_EQ(
        tool_reply(JsonValue(1), ToolResult::structured(parse_json(R"({"ok":true,"n":1})"))),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"n\":1,\"ok\":true}","type":"text"}],"structuredContent":{"n":1,"ok":true}}})");
    for (const char* v : {R"({"ok":false})", "{}", R"({"ok":"true"})", "[1]", "null"}) {
        const std::string r = tool_reply(JsonValue(1), ToolResult::structured(parse_json(v)));
        EXPECT_NE(r.find(R"("isError":true,"structuredContent")"), std::string::npos) << v << " -> " << r;
    }
    EXPECT_EQ(tool_reply(JsonValue(5), ToolResult::passthrough(json_null())), R"({"id":5,"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(tool_reply(JsonValue(5), ToolResult::passthrough(parse_json(R"({"content":[],"isError":false})"))),
              R"({"id":5,"jsonrpc":"2.0","result":{"content":[],"isError":false}})");
}

TEST(Results, ImageTravelsOnlyInTheImageItem) {
    EXPECT_EQ(
        tool_reply(JsonValue(1),
                   ToolResult::structured_image(parse_json(R"({"ok":true,"image":{"data":"QUJD","mimeType":"image/jpeg"}})"))),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"image\":{\"available\":true,\"mimeType\":\"image/jpeg\"},\"ok\":true}","type":"text"},{"data":"QUJD","mimeType":"image/jpeg","type":"image"}],"structuredContent":{"image":{"available":true,"mimeType":"image/jpeg"},"ok":true}}})");
    // No mimeType: png is assumed; a failed reply keeps its image but is an error.
    const std::string r =
        tool_reply(JsonValue(1), ToolResult::structured_image(parse_json(R"({"ok":false,"image":{"data":"QQ=="}})")));
    EXPECT_NE(r.find(R"({"data":"QQ==","mimeType":"image/png","type":"image"})"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("isError":true)"), std::string::npos) << r;
    // Empty data or a non-object image: the plain structured form, image untouched.
    for (const char* v : {R"({"ok":true,"image":{"data":""}})", R"({"ok":true,"image":"x"})"}) {
        EXPECT_EQ(tool_reply(JsonValue(1), ToolResult::structured_image(parse_json(v))),
                  tool_reply(JsonValue(1), ToolResult::structured(parse_json(v))));
    }
}

TEST(Schema, Builders) {
    EXPECT_EQ(dump(integer_property("Maximum", 1, 500, 100)),
              R"({"default":100,"description":"Maximum","maximum":500,"minimum":1,"type":"integer"})");
    EXPECT_EQ(dump(string_property("S")), R"({"description":"S","type":"string"})");
    EXPECT_EQ(dump(string_array_property("L")), R"({"description":"L","items":{"type":"string"},"type":"array"})");
    JsonValue props = JsonValue::object();
    props.set("b") = string_property("B");
    props.set("a") = string_property("A");
    JsonValue entry = object_tool("t", "D", props, {"b", "a"});
    EXPECT_EQ(
        dump(entry),
        R"({"description":"D","inputSchema":{"additionalProperties":false,"properties":{"a":{"description":"A","type":"string"},"b":{"description":"B","type":"string"}},"required":["b","a"],"type":"object"},"name":"t"})");
    read_only_annotations(entry);
    EXPECT_EQ(
        dump(entry).substr(0, 110),
        R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true},"desc)");
    EXPECT_EQ(
        dump(object_tool("broker_capabilities_list", "D", JsonValue::object(), {})),
        R"({"description":"D","inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},"name":"broker_capabilities_list"})");
}
