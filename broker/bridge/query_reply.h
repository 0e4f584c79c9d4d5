// Turns a Broker reply to tarvik_query or tarvik_ssh into the text the agent
// reads. Failure texts begin with "Tarvik " and carry guidance, so that an
// agent neither invents results, retries a mutating command, asks for a raw
// secret nor tries to get around a Broker block.
#pragma once

#include <string>

#include "core/json_value.h"

namespace tarvikapp {

// Whether `reply` is an object whose status reads as non-empty text.
bool reply_has_status(const JsonValue& reply);

// The job object answered when a job poll got no readable state.
JsonValue job_poll_fallback(const std::string& job_id);

// The result text for a reply object (null when the reply was not one):
// the reply's JSON for "ok", "queued" and "in_progress"; otherwise a first
// line with guidance, a line feed and a details object.
std::string shape_query_reply(const JsonValue& reply);

}  // namespace tarvikapp
