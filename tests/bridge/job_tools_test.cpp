// The Broker job tools: catalogue entries, the request each call becomes,
// and the raw reply with its failure rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/bridge/job_tools.h"
#include "tests/bridge/fake_broker.h"

using namespace tarvikapp;
using namespace tarvikapp::testing;

namespace {

using Handler = ToolResult (*)(const JsonValue&, const BrokerCallable&);

// Each job tool's handler, as the tool table routes it.
Handler job_handler(const std::string& tool) {
    // Names must match exactly: one that matches none of these four falls through to the
    // capabilities handler instead of failing.
    if (tool == "broker_job_submit") return handle_job_submit;
    if (tool == "broker_job_status") return handle_job_status;
    if (tool == "broker_job_cancel") return handle_job_cancel;
    if (tool == "broker_job_resume") return handle_job_resume;
    return handle_capabilities_list;
}

}  // namespace

// The entries are compared as text, so a reordered member fails as surely as a changed word. The
// expected strings hold their members in alphabetical order at each level.
TEST(JobTools, CatalogueEntriesByteForByte) {
    // There is no "required" list: a submit with neither spec nor spec_json is still sent, with an
    // empty spec_json, as the request table below shows.
    EXPECT_EQ(
        dump(broker_job_submit_entry()),
        R"({"description":"Submit a multi-step Broker job. Prefer this when several Broker steps share captures or should run as one unit under policy.","inputSchema":{"additionalProperties":false,"properties":{"agent_mode":{"description":"execute | plan | ask","type":"string"},"spec":{"description":"JobSpec v1 object with steps[]","type":"object"},"spec_json":{"description":"Optional JobSpec JSON string when spec is omitted","type":"string"}},"type":"object"},"name":"broker_job_submit"})");
    // The schema names only job_id, while the handler also takes jobId when job_id is absent or
    // null.
    EXPECT_EQ(
        dump(broker_job_status_entry()),
        R"({"description":"Poll a Broker job until it reaches a final or paused state.","inputSchema":{"additionalProperties":false,"properties":{"job_id":{"description":"Job id returned by broker_job_submit","type":"string"}},"required":["job_id"],"type":"object"},"name":"broker_job_status"})");
    EXPECT_EQ(
        dump(broker_job_cancel_entry()),
        R"({"description":"Cancel a running or paused Broker job.","inputSchema":{"additionalProperties":false,"properties":{"job_id":{"description":"Job id to cancel","type":"string"}},"required":["job_id"],"type":"object"},"name":"broker_job_cancel"})");
    // Only job_id is required. An approval left out is sent as an empty string, and credentials
    // that are not an object are left out of the request.
    EXPECT_EQ(
        dump(broker_job_resume_entry()),
        R"({"description":"Resume a Broker job waiting for approval or Keyring input.","inputSchema":{"additionalProperties":false,"properties":{"approval":{"description":"allow_once | deny","type":"string"},"credentials":{"description":"Map of credential field to $Keyring handle","type":"object"},"job_id":{"description":"Paused job id","type":"string"}},"required":["job_id"],"type":"object"},"name":"broker_job_resume"})");
    // The schema admits no arguments, and the handler drops those it is given: {"anything":1}
    // leaves no trace in the request.
    EXPECT_EQ(
        dump(broker_capabilities_list_entry()),
        R"({"description":"List registered Broker capabilities (core, operational, plugin).","inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},"name":"broker_capabilities_list"})");
}

// Each row runs one handler on JSON arguments and checks the bytes of the request, or that the
// call was refused before the Broker was asked.
TEST(JobTools, ArgumentsDecideWhatIsSent) {
    struct Case {
        const char* tool;
        const char* arguments;  // JSON text
        const char* request;    // "" when the call is refused
    };
    // An object spec wins over spec_json; a spec given as a string is dropped and spec_json goes
    // out empty. An absent agent_mode is left out, but null or an object becomes "execute". For
    // status, a null job_id falls through to jobId, where 7 becomes "7", while an empty job_id
    // does not fall through and is refused. Cancel sends an empty job_id instead of refusing.
    // Status sends the id as "jobId", cancel and resume as "job_id".
    const Case cases[] = {
        {"broker_job_submit", R"({"spec":{"steps":[{"op":"query"}]},"spec_json":"{}","agent_mode":"plan"})",
         R"({"agent_mode":"plan","op":"job_submit","spec":{"steps":[{"op":"query"}]},"token":"T","v":1})"},
        {"broker_job_submit", R"({"spec":"{\"steps\":[]}"})",
         R"({"op":"job_submit","spec_json":"","token":"T","v":1})"},
        {"broker_job_submit", R"({"spec_json":"{\"steps\":[]}","agent_mode":null})",
         R"({"agent_mode":"execute","op":"job_submit","spec_json":"{\"steps\":[]}","token":"T","v":1})"},
        {"broker_job_submit", R"({"agent_mode":{}})",
         R"({"agent_mode":"execute","op":"job_submit","spec_json":"","token":"T","v":1})"},
        {"broker_job_submit", R"("not an object")", R"({"op":"job_submit","spec_json":"","token":"T","v":1})"},
        // The Broker's own members cannot be overridden through a spec.
        {"broker_job_submit", R"({"spec":{"op":"x","token":"y","v":2}})",
         R"({"op":"job_submit","spec":{"op":"x","token":"y","v":2},"token":"T","v":1})"},
        {"broker_job_status", R"({"job_id":"job-1"})", R"({"jobId":"job-1","op":"job_status","token":"T","v":1})"},
        {"broker_job_status", R"({"jobId":"job-2"})", R"({"jobId":"job-2","op":"job_status","token":"T","v":1})"},
        {"broker_job_status", R"({"job_id":null,"jobId":7})", R"({"jobId":"7","op":"job_status","token":"T","v":1})"},
        {"broker_job_status", R"({"job_id":"","jobId":"job-2"})", ""},
        {"broker_job_status", "{}", ""},
        {"broker_job_status", "[]", ""},
        {"broker_job_cancel", "{}", R"({"job_id":"","op":"job_cancel","token":"T","v":1})"},
        {"broker_job_cancel", R"({"jobId":"job-3"})", R"({"job_id":"job-3","op":"job_cancel","token":"T","v":1})"},
        {"broker_job_resume", R"({"job_id":"job-4","approval":"allow_once","credentials":{"password":"$Keyring:db"}})",
         R"({"approval":"allow_once","credentials":{"password":"$Keyring:db"},"job_id":"job-4","op":"job_resume","token":"T","v":1})"},
        {"broker_job_resume", R"({"job_id":"job-4","credentials":"$Keyring:db"})",
         R"({"approval":"","job_id":"job-4","op":"job_resume","token":"T","v":1})"},
        {"broker_capabilities_list", R"({"anything":1})", R"({"op":"capabilities_list","token":"T","v":1})"},
    };
    for (const Case& c : cases) {
        FakeBroker broker;
        // One answer is enough, since no row expects a second request.
        broker.replies = {R"({"ok":true})"};
        const std::string reply = line_of(job_handler(c.tool)(parse_json(c.arguments), broker.callable()));
        // Looks at the first character because request is a char pointer; comparing it with ""
        // would compare addresses.
        if (*c.request == '\0') {
            EXPECT_EQ(
                reply,
                R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Tarvik rejected the call: job_id is required.","type":"text"}],"isError":true}})")
                << c.tool << " " << c.arguments;
            // The refusal has to come before the Broker is called, so the scripted answer stays
            // unused.
            EXPECT_TRUE(broker.requests.empty()) << c.arguments;
        } else {
            // Comparing the whole vector checks the count as well as the bytes: exactly one
            // request.
            EXPECT_EQ(broker.requests, std::vector<std::string>{c.request}) << c.tool << " " << c.arguments;
        }
    }
}

// The reply text must come back unparsed, spacing included; only the failure mark depends on what
// it says.
TEST(JobTools, ReplyTextComesBackAsReceived) {
    // The mark follows the raw text, not the parsed value. "ok" followed by a colon, then false
    // directly or after one space, marks a failure; two spaces or a line break do not. A nested
    // match counts even when the outer ok is true, and "OK" in capitals does not match. Text that
    // is not JSON can go either way, as the last two rows show.
    const std::pair<std::string, bool> cases[] = {
        {R"({"status":"in_progress","jobId":"j", "ok":true})", false},
        {R"({"ok":false,"status":"not_found"})", true},
        {R"({"status":"failed", "ok": false})", true},
        {R"({"ok":  false})", false},
        {"{\"ok\":\nfalse}", false},
        {R"({"steps":[{"ok":false}],"ok":true})", true},
        {R"({"OK":false})", false},
        {"Tarvik broker says no", true},
        {"not json at all", false},
    };
    for (const auto& [reply, failed] : cases) {
        FakeBroker broker;
        broker.replies = {reply};
        bool is_error = false;
        // This call also writes is_error, so it must stay ahead of the check on it.
        EXPECT_EQ(reply_text(handle_capabilities_list(JsonValue(), broker.callable()), &is_error), reply);
        EXPECT_EQ(is_error, failed) << reply;
    }
    // An unreachable Broker and an empty reply line alike.
    for (const bool reachable : {false, true}) {
        FakeBroker silent;
        // With the list left empty the fake answers unreachable; with one empty line it answers,
        // but with nothing to read. Both must give the same text.
        if (reachable) silent.replies = {""};
        bool is_error = false;
        EXPECT_EQ(reply_text(handle_job_submit(JsonValue(), silent.callable()), &is_error),
                  "Tarvik could not be reached, so the job did not run.");
        EXPECT_TRUE(is_error);
    }
}
