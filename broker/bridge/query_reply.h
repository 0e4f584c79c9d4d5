// Turns a Broker reply to tarvik_query or tarvik_ssh into the text the agent
// reads. Failure texts begin with "Tarvik " and carry guidance, so that an
// agent neither invents results, retries a mutating command, asks for a raw
// secret nor tries to get around a Broker block.
#pragma once

#include <string>

namespace tarvikapp {

// Whether `reply` is a JSON object whose status reads as non-empty text.
bool reply_has_status(const std::string& reply);

// The job object answered when a job poll got no readable state.
std::string job_poll_fallback(const std::string& job_id);

// The result text: the reply's JSON for "ok", "queued" and "in_progress";
// otherwise a first line with guidance, a line feed and a details object.
std::string shape_query_reply(const std::string& reply);

}  // namespace tarvikapp
