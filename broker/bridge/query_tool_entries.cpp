// The catalogue entries of tarvik_query and tarvik_ssh.
#include "broker/bridge/query_tools.h"
#include "broker/protocol/schema.h"

namespace tarvikapp {

// Builds the entry by hand instead of through object_tool, and sets no additionalProperties, so
// the schema itself does not forbid extra keys.
JsonValue tarvik_query_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("connection_alias") = string_property(
        "Alias of a connection saved in Tarvik (for example vemo-hot-ro). Preserve a selected project qualifier as "
        "alias [project] when shown. The saved connection owns the SSH and database credential mapping; you cannot "
        "supply credentials, hosts, or Keyring values.");
    properties.set("sql") = string_property(
        "One read-only SQL statement. Statements that modify data or schema are refused unless the saved "
        "connection's policy allows them, and may wait for the user's Allow or Block choice in Tarvik.");
    properties.set("operation_id") =
        string_property("Short human-readable tag for this call, e.g. latest-bitcoin-price.");

    JsonValue entry = JsonValue::object();
    entry.set("name") = "tarvik_query";
    entry.set("description") =
        "Run a read-only SQL query through Tarvik against a saved project connection. Tarvik resolves credentials "
        "from its Keyring internally, executes over SSH, enforces row and byte limits, and returns rows. Secret "
        "values are never disclosed to you.";
    // The reference points into `entry`, so the lines below fill the schema in place and nothing
    // has to be stored back afterwards.
    JsonValue& schema = entry.set("inputSchema");
    schema.set("type") = "object";
    schema.set("properties") = std::move(properties);
    // operation_id stays off this list because check_query_arguments accepts a call without it,
    // while it refuses an empty alias or sql.
    JsonValue& required = schema.set("required");
    required.push("connection_alias");
    required.push("sql");
    return entry;
}

// Describes one tool with two call forms, starting a command and polling a job, told apart by
// which keys are present.
JsonValue tarvik_ssh_entry() {
    JsonValue properties = JsonValue::object();
    properties.set("connection_alias") = string_property(
        "Saved SSH alias without #. Preserve a selected project qualifier as alias [project] when shown.");
    properties.set("command").set("type") = "string";
    properties.set("job_id") = string_property("jobId returned by an earlier in-progress tarvik_ssh call.");

    JsonValue command_form = JsonValue::object();
    // Both lines must reach the same list: the second set has to return the array the first one
    // began, or connection_alias would be lost from the form.
    command_form.set("required").push("connection_alias");
    command_form.set("required").push("command");
    JsonValue poll_form = JsonValue::object();
    poll_form.set("required").push("job_id");

    JsonValue entry = JsonValue::object();
    entry.set("name") = "tarvik_ssh";
    entry.set("description") =
        "Execute a shell command through a saved SSH connection alias and its selected terminal. Tarvik resolves "
        "Keyring credentials internally. Supply no credentials. Quick commands return exit status and bounded output. "
        "Longer commands return an in-progress broker job; poll this same tool with only job_id until the job reaches "
        "a final state.";
    JsonValue& schema = entry.set("inputSchema");
    schema.set("type") = "object";
    schema.set("properties") = std::move(properties);
    // Exactly one form may match. {job_id} fits only the poll and {connection_alias, command} only
    // the command, but all three keys together fit both and so fail the schema. The handler itself
    // is more lenient: with a non-empty job_id it polls and ignores the rest.
    JsonValue& one_of = schema.set("oneOf");
    one_of.push(std::move(command_form));
    one_of.push(std::move(poll_form));
    // Under this schema an agent may not send sql, the key handle_ssh_tool fills from command.
    schema.set("additionalProperties") = false;
    return entry;
}

}  // namespace tarvikapp
