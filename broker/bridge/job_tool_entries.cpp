// The catalogue entries of the five Broker job tools.
#include "broker/bridge/job_tools.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

namespace {

// Builds a property of a given type, used here for the "object" properties. Nothing is said about
// the members inside, so the agent learns their form from the description alone.
JsonValue typed_property(const char* type, const std::string& description) {
    JsonValue p = JsonValue::object();
    p.set("description") = description;
    p.set("type") = type;
    return p;
}

// The property set shared by status, cancel and resume, which differ in how they describe the id.
// It is returned by value, so resume can add its own properties without touching the other
// entries.
JsonValue job_id_only(const std::string& description) {
    JsonValue properties = JsonValue::object();
    properties.set("job_id") = string_property(description);
    return properties;
}

}  // namespace

JsonValue broker_job_submit_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("spec") = typed_property("object", "JobSpec v1 object with steps[]");
    properties.set("spec_json") = string_property("Optional JobSpec JSON string when spec is omitted");
    // The permitted modes are named in the description only; the schema does not list them as
    // fixed values.
    properties.set("agent_mode") = string_property("execute | plan | ask");
    // Nothing is marked as required, because either spec or spec_json can carry the job.
    // handle_job_submit prefers spec when it is an object.
    return object_tool("broker_job_submit",
                       "Submit a multi-step Broker job. Prefer this when several Broker steps share captures or "
                       "should run as one unit under policy.",
                       std::move(properties), {});
}

JsonValue broker_job_status_entry() {
    return object_tool("broker_job_status", "Poll a Broker job until it reaches a final or paused state.",
                       job_id_only("Job id returned by broker_job_submit"), {"job_id"});
}

JsonValue broker_job_cancel_entry() {
    return object_tool("broker_job_cancel", "Cancel a running or paused Broker job.", job_id_only("Job id to cancel"),
                       {"job_id"});
}

// Only job_id is required, since a paused job may be waiting for an approval or for credentials,
// and the agent supplies whichever applies.
JsonValue broker_job_resume_entry() {
    JsonValue properties = job_id_only("Paused job id");
    properties.set("approval") = string_property("allow_once | deny");
    // The map asks for handles, not for the credential values themselves.
    properties.set("credentials") = typed_property("object", "Map of credential field to $Keyring handle");
    return object_tool("broker_job_resume", "Resume a Broker job waiting for approval or Keyring input.",
                       std::move(properties), {"job_id"});
}

// Takes no arguments, hence the empty property object and the empty required list.
JsonValue broker_capabilities_list_entry() {
    return object_tool("broker_capabilities_list", "List registered Broker capabilities (core, operational, plugin).",
                       JsonValue::object(), {});
}

}  // namespace tarvikapp
