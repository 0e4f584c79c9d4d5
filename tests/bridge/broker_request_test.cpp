// Each request kind, written byte for byte as the Broker receives it.
#include <gtest/gtest.h>

#include "broker/bridge/broker_request.h"

using namespace tarvikapp;

// Each case names only the fields it fills; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Builds requests of the different kinds with the fixed token "T", dumps them and compares the
// text with an exact string, so a renamed, added or lost member fails a case. A table drives the
// first test: a case holds a label for failure messages, the typed request and the expected JSON.
// The second test covers what happens when job arguments carry a member that the builder sets
// itself. Object members come out sorted by name at all depths shown, so an expected string must
// be written in that order and not in the order of the input.
struct Case {
    const char* what;
    BrokerRequest request;
    const char* bytes;
};

}  // namespace

TEST(BrokerRequest, EveryKindByteForByte) {
    // Fields left out of a query, MCP or AWS request still travel, as "", null or []. Job
    // operations differ: their arguments are spread into the top level, so {"job_id":"j-2"} adds
    // one member there and absent arguments add none. Sorting touches object members but not
    // lists: {"b":[1],"a":"x"} becomes {"a":"x","b":[1]}, while resources stay "b","a". In the raw
    // strings \n is a backslash and an n, which is the escaped form expected on the wire.
    const Case cases[] = {
        {"query", QueryRequest{.connection_alias = "db-ro", .sql = "select 1", .label = "tag"},
         R"({"alias":"db-ro","label":"tag","op":"query","sql":"select 1","token":"T","v":1})"},
        {"query with empty strings", QueryRequest{},
         R"({"alias":"","label":"","op":"query","sql":"","token":"T","v":1})"},
        {"ssh: the command travels in sql", QueryRequest{.connection_alias = "web", .sql = "uptime", .ssh = true},
         R"({"alias":"web","label":"","op":"ssh","sql":"uptime","token":"T","v":1})"},
        {"job status", JobStatusRequest{.job_id = "j-1"}, R"({"jobId":"j-1","op":"job_status","token":"T","v":1})"},
        {"mcp: no label of its own",
         McpRequest{.connection_alias = "gh", .tool = "list", .arguments = parse_json(R"({"b":[1],"a":"x"})")},
         R"({"alias":"gh","arguments":{"a":"x","b":[1]},"label":"","op":"mcp","token":"T","tool":"list","v":1})"},
        {"mcp with null arguments", McpRequest{.tool = "__file_upload__"},
         R"({"alias":"","arguments":null,"label":"","op":"mcp","token":"T","tool":"__file_upload__","v":1})"},
        {"aws with lists in order",
         AwsRequest{.connection_alias = "prod",
                    .region = "eu-west-1",
                    .service = "s3",
                    .action = "list",
                    .resources = {"b", "a"},
                    .arguments = {"--x", "1"}},
         R"({"action":"list","alias":"prod","arguments":["--x","1"],"op":"aws","region":"eu-west-1","resources":["b","a"],"service":"s3","token":"T","v":1})"},
        {"aws with nothing given", AwsRequest{},
         R"({"action":"","alias":"","arguments":[],"op":"aws","region":"","resources":[],"service":"","token":"T","v":1})"},
        {"browser", BrowserRequest{.tool = "tarvik_browser", .arguments = parse_json("[1,{}]"), .request_id = "req-9"},
         R"({"arguments":[1,{}],"op":"browser","requestId":"req-9","token":"T","tool":"tarvik_browser","v":1})"},
        {"operation status", OperationStatusRequest{.operation_id = "op-3"},
         R"({"op":"operation_status","operationId":"op-3","token":"T","v":1})"},
        {"job cancel, arguments spread",
         JobOperationRequest{.operation = JobOperation::Cancel, .arguments = parse_json(R"({"job_id":"j-2"})")},
         R"({"job_id":"j-2","op":"job_cancel","token":"T","v":1})"},
        {"job submit, arguments of any type",
         JobOperationRequest{.operation = JobOperation::Submit,
                             .arguments = parse_json(R"({"spec":{"k":1},"agent_mode":true})")},
         R"({"agent_mode":true,"op":"job_submit","spec":{"k":1},"token":"T","v":1})"},
        {"job resume without arguments", JobOperationRequest{.operation = JobOperation::Resume},
         R"({"op":"job_resume","token":"T","v":1})"},
        {"capabilities list", JobOperationRequest{.operation = JobOperation::CapabilitiesList},
         R"({"op":"capabilities_list","token":"T","v":1})"},
        {"job arguments that are not an object are dropped",
         JobOperationRequest{.operation = JobOperation::Submit, .arguments = parse_json("[1]")},
         R"({"op":"job_submit","token":"T","v":1})"},
        {"line feeds and quotes are escaped", QueryRequest{.connection_alias = "a\"b", .sql = "select\n1"},
         R"({"alias":"a\"b","label":"","op":"query","sql":"select\n1","token":"T","v":1})"},
    };
    for (const Case& c : cases) {
        // The token is passed beside the request because the typed requests carry none.
        EXPECT_EQ(dump(build_broker_request("T", c.request)), c.bytes) << c.what;
    }
}

TEST(BrokerRequest, ArgumentMembersReplaceSetOnes) {
    // The job argument objects are built by this program, never by the
    // agent; a member they share with the head replaces it.
    const JobOperationRequest c{.operation = JobOperation::Submit, .arguments = parse_json(R"({"op":"other","v":2})")};
    // The head for Submit would give "op":"job_submit" and "v":1. The arguments win for both,
    // which gives "other" and 2, while the token stays "T" because the arguments do not name it.
    // Spreading the arguments before setting the head would turn this result round.
    EXPECT_EQ(dump(build_broker_request("T", c)), R"({"op":"other","token":"T","v":2})");
}
