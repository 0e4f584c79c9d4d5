// Each request kind, written byte for byte as the Broker receives it.
#include <gtest/gtest.h>

#include "broker/bridge/broker_request.h"

using namespace tarvikapp;

// Each case names only the fields it fills; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct Case {
    const char* what;
    QueryToolCall call;
    const char* bytes;
};

}  // namespace

TEST(BrokerRequest, EveryKindByteForByte) {
    const Case cases[] = {
        {"query", QueryToolCall{.connection_alias = "db-ro", .sql = "select 1", .operation_id = "tag"},
         R"({"alias":"db-ro","label":"tag","op":"query","sql":"select 1","token":"T","v":1})"},
        {"query with empty strings", QueryToolCall{},
         R"({"alias":"","label":"","op":"query","sql":"","token":"T","v":1})"},
        {"ssh: the command travels in sql", QueryToolCall{.connection_alias = "web", .sql = "uptime", .is_ssh = true},
         R"({"alias":"web","label":"","op":"ssh","sql":"uptime","token":"T","v":1})"},
        {"job status wins over ssh and query",
         QueryToolCall{.connection_alias = "web", .sql = "ls", .is_ssh = true, .is_job_status = true, .job_id = "j-1"},
         R"({"jobId":"j-1","op":"job_status","token":"T","v":1})"},
        {"mcp",
         QueryToolCall{.is_mcp = true,
                       .mcp_alias = "gh",
                       .mcp_tool = "list",
                       .mcp_arguments = parse_json(R"({"b":[1],"a":"x"})"),
                       .operation_id = "l"},
         R"({"alias":"gh","arguments":{"a":"x","b":[1]},"label":"l","op":"mcp","token":"T","tool":"list","v":1})"},
        {"mcp with null arguments", QueryToolCall{.is_mcp = true, .mcp_tool = "__file_upload__"},
         R"({"alias":"","arguments":null,"label":"","op":"mcp","token":"T","tool":"__file_upload__","v":1})"},
        {"aws with lists in order",
         QueryToolCall{.connection_alias = "prod",
                       .is_aws = true,
                       .region = "eu-west-1",
                       .service = "s3",
                       .action = "list",
                       .resources = {"b", "a"},
                       .aws_arguments = {"--x", "1"}},
         R"({"action":"list","alias":"prod","arguments":["--x","1"],"op":"aws","region":"eu-west-1","resources":["b","a"],"service":"s3","token":"T","v":1})"},
        {"aws with nothing given", QueryToolCall{.is_aws = true},
         R"({"action":"","alias":"","arguments":[],"op":"aws","region":"","resources":[],"service":"","token":"T","v":1})"},
        {"browser wins over everything",
         QueryToolCall{.browser_tool = "tarvik_browser",
                       .browser_arguments = parse_json("[1,{}]"),
                       .is_mcp = true,
                       .connection_alias = "__broker_job__",
                       .operation_id = "req-9",
                       .is_job_status = true},
         R"({"arguments":[1,{}],"op":"browser","requestId":"req-9","token":"T","tool":"tarvik_browser","v":1})"},
        {"operation status by name",
         QueryToolCall{
             .connection_alias = "x", .sql = R"({"operation_id":"op-3"})", .operation_id = "operation_status"},
         R"({"op":"operation_status","operationId":"op-3","token":"T","v":1})"},
        {"operation status by marker, numeric id",
         QueryToolCall{.connection_alias = "__broker_operation__", .sql = R"({"operation_id":42})"},
         R"({"op":"operation_status","operationId":"42","token":"T","v":1})"},
        {"operation status, sql not JSON", QueryToolCall{.sql = "{nope", .operation_id = "operation_status"},
         R"({"op":"operation_status","operationId":"","token":"T","v":1})"},
        {"operation status, id of another type",
         QueryToolCall{.sql = R"({"operation_id":[1]})", .operation_id = "operation_status"},
         R"({"op":"operation_status","operationId":"","token":"T","v":1})"},
        {"job cancel renamed, arguments spread",
         QueryToolCall{
             .connection_alias = "__broker_job__", .sql = R"({"job_id":"j-2"})", .operation_id = "broker_job_cancel"},
         R"({"job_id":"j-2","op":"job_cancel","token":"T","v":1})"},
        {"job submit by name, arguments of any type",
         QueryToolCall{.sql = R"({"spec":{"k":1},"agent_mode":true})", .operation_id = "job_submit"},
         R"({"agent_mode":true,"op":"job_submit","spec":{"k":1},"token":"T","v":1})"},
        {"job resume renamed", QueryToolCall{.connection_alias = "__broker_job__", .operation_id = "broker_job_resume"},
         R"({"op":"job_resume","token":"T","v":1})"},
        {"other job names stay",
         QueryToolCall{.connection_alias = "__broker_job__", .operation_id = "broker_capabilities_list"},
         R"({"op":"broker_capabilities_list","token":"T","v":1})"},
        {"capabilities list by name", QueryToolCall{.sql = "{}", .operation_id = "capabilities_list"},
         R"({"op":"capabilities_list","token":"T","v":1})"},
        {"job arguments that are not an object are dropped",
         QueryToolCall{.connection_alias = "__broker_job__", .sql = "[1]", .operation_id = "broker_job_submit"},
         R"({"op":"job_submit","token":"T","v":1})"},
        {"job status poll ignores the argument object",
         QueryToolCall{.connection_alias = "__broker_job__",
                       .sql = R"({"spec":1})",
                       .operation_id = "broker_job_status",
                       .is_job_status = true,
                       .job_id = "j-3"},
         R"({"jobId":"j-3","op":"job_status","token":"T","v":1})"},
        {"line feeds and quotes are escaped", QueryToolCall{.connection_alias = "a\"b", .sql = "select\n1"},
         R"({"alias":"a\"b","label":"","op":"query","sql":"select\n1","token":"T","v":1})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dump(build_broker_request("T", c.call)), c.bytes) << c.what;
    }
}

TEST(BrokerRequest, ArgumentMembersReplaceSetOnes) {
    // The job argument objects are built by this program, never by the
    // agent; a member they share with the head replaces it.
    const QueryToolCall c{
        .connection_alias = "__broker_job__", .sql = R"({"op":"other","v":2})", .operation_id = "broker_job_submit"};
    EXPECT_EQ(dump(build_broker_request("T", c)), R"({"op":"other","token":"T","v":2})");
}
