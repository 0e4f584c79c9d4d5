// tarvik_terminal: policy first, then the session list (which also applies
// the retention rule), then one operation on one session's transcript.
// Selected text is reviewed as a whole before anything of it is returned.
#include "broker/terminal/terminal_tool.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

#include "broker/policy/policy_engine.h"
#include "broker/policy/safeguard_review.h"
#include "broker/protocol/arguments.h"
#include "broker/terminal/folded_query.h"
#include "core/ascii.h"

namespace tarvikapp {

namespace {

constexpr std::size_t kEventContentLimit = 4000;
constexpr std::uint64_t kSearchTailBytes = 1048576;

constexpr const char* kNeedsInput = "needs_input";
constexpr const char* kSearchNote = "Search scanned the newest transcript tail, not an unbounded history.";
constexpr const char* kStderrNote = "ConPTY merges stdout and stderr, so separate stderr was not captured.";

struct TerminalArguments {
    std::string op;
    std::string session;
    std::string name;
    std::string query;
    std::string command_id;
    std::string since;
    std::size_t limit = 40;
};

TerminalArguments read_arguments(const JsonValue& a) {
    TerminalArguments r;
    r.op = a.get("op").as_string("list");
    r.session = a.get("session").as_string();
    r.name = a.get("name").as_string();
    r.query = a.get("query").as_string();
    r.command_id = a.get("commandId").as_string();
    r.since = a.get("since").as_string();
    // Truncated to 32 bits first, so 4294967297 reads as 1, then clamped.
    r.limit = static_cast<std::size_t>(std::clamp(int32_argument(a, "limit", 40), 1, 200));
    return r;
}

JsonValue success(const std::string& op) {
    JsonValue v = JsonValue::object();
    v.set("ok") = true;
    v.set("agent_status") = "success";
    v.set("op") = op;
    return v;
}

JsonValue review_failed(const char* message, JsonValue findings, const std::string& session_id) {
    JsonValue e = terminal_error(kNeedsInput, "SAFE_GUARD_REVIEW_REQUIRED", message);
    e.set("findings") = std::move(findings);
    e.set("terminalSessionId") = session_id;
    return e;
}

JsonValue context_result(const std::vector<TerminalSession>& sessions) {
    const JsonValue context = read_terminal_context();
    const std::string id = context.get("terminalSessionId").as_string();
    const TerminalSession* session = id.empty() ? nullptr : find_session_by_id(sessions, id);
    if (session == nullptr || session->closed) {
        return terminal_error(kNeedsInput, "terminal_context_unavailable",
                              "No visible terminal context is available. Open a terminal and try again.");
    }
    const std::string selection = context.get("selection").as_string();
    JsonValue findings = JsonValue::array();
    if (review_text(selection, findings)) {
        return review_failed(
            "The highlighted terminal text requires Safe Guard review. A deterministic local detector found possible "
            "secret content.",
            std::move(findings), id);
    }
    JsonValue r = success("context");
    r.set("session") = session_to_json(*session);
    r.set("selection") = selection;
    r.set("selectionTruncated") = context.get("selectionTruncated").as_bool(false);
    r.set("updated") = context.get("updated").as_string();
    return r;
}

// The one session the call names, or the error object that says why not.
const TerminalSession* resolve_session(const std::vector<TerminalSession>& sessions, const TerminalArguments& args,
                                       JsonValue& error) {
    if (!args.session.empty()) {
        const TerminalSession* s = find_session_by_id(sessions, args.session);
        if (s == nullptr) error = terminal_error(kNeedsInput, "terminal_not_found", "No terminal session has that id.");
        return s;
    }
    if (!args.name.empty()) {
        const auto found = find_sessions_by_name(sessions, args.name);
        if (found.size() == 1) return found.front();
        if (found.empty()) {
            error = terminal_error(kNeedsInput, "terminal_not_found", "No terminal session has that name.");
        } else {
            error = terminal_error(kNeedsInput, "ambiguous_terminal",
                                   "More than one terminal uses that name. Pass the session id.");
            JsonValue& candidates = error.set("candidates");
            candidates = JsonValue::array();
            for (const TerminalSession* s : found)
                candidates.push(session_to_json(*s));
        }
        return nullptr;
    }
    error = terminal_error(kNeedsInput, "terminal_required", "Pass a terminal session id or name.");
    return nullptr;
}

bool is_command(const TranscriptEvent& e) {
    return e.type == "command";
}

bool is_output(const TranscriptEvent& e) {
    return e.type == "stdout" || e.type == "output" || e.type == "stderr";
}

// The events an op looks at. The ops that only need the newest events
// read the transcript backwards and stop once the answer is settled; the
// result is the same as from the whole file.
std::vector<TranscriptEvent> read_for_op(const std::string& op, const TerminalSession& session, std::size_t limit) {
    const WideString path = transcript_path(session);
    if (op == "recent") {
        return read_transcript_newest(path, [limit](const auto& newest) { return newest.size() >= limit; });
    }
    if (op == "last_command" || op == "last_output") {
        std::size_t looked_at = 0;  // events already known not to be commands
        return read_transcript_newest(path, [&looked_at](const std::vector<TranscriptEvent>& newest) {
            for (; looked_at < newest.size(); ++looked_at) {
                if (is_command(newest[looked_at])) return true;
            }
            return false;
        });
    }
    if (op == "search" || op == "around") return read_transcript(path, kSearchTailBytes);
    return read_transcript(path, 0);
}

std::vector<const TranscriptEvent*> select_events(const std::string& op, const std::vector<TranscriptEvent>& events,
                                                  const TerminalArguments& args) {
    std::vector<const TranscriptEvent*> selected;
    const std::size_t limit = args.limit;
    auto add_where = [&](const std::function<bool(const TranscriptEvent&)>& keep) {
        for (const auto& e : events) {
            if (keep(e)) add_limited(selected, e, limit);
        }
    };
    const auto last_command = std::find_if(events.rbegin(), events.rend(), is_command);
    if (op == "last_command") {
        if (last_command != events.rend()) selected.push_back(&*last_command);
    } else if (op == "last_output") {
        if (last_command != events.rend()) {
            add_limited(selected, *last_command, limit);
            for (auto it = last_command.base(); it != events.end() && !is_command(*it); ++it) {
                if (is_output(*it)) add_limited(selected, *it, limit);
            }
        }
    } else if (op == "recent") {
        for (std::size_t i = events.size() > limit ? events.size() - limit : 0; i < events.size(); ++i)
            selected.push_back(&events[i]);
    } else if (op == "since") {
        add_where([&](const TranscriptEvent& e) { return e.timestamp >= args.since; });
    } else if (op == "command") {
        add_where([&](const TranscriptEvent& e) { return e.command_id == args.command_id; });
    } else if (op == "stderr") {
        add_where([](const TranscriptEvent& e) { return e.type == "stderr"; });
    } else if (op == "search") {
        const FoldedQuery query(args.query);
        add_where([&](const TranscriptEvent& e) { return query.found_in(e.content); });
    } else if (op == "around") {
        const FoldedQuery query(args.query);
        const auto match = std::find_if(events.rbegin(), events.rend(), [&](const TranscriptEvent& e) {
            return is_command(e) && query.found_in(e.content);
        });
        if (match != events.rend()) {
            const std::size_t i = static_cast<std::size_t>(events.rend() - match) - 1;
            const std::size_t first = i > 5 ? i - 5 : 0;
            const std::size_t end = std::min(i + limit, events.size());
            for (std::size_t k = first; k < end; ++k)
                selected.push_back(&events[k]);
        }
    }
    return selected;
}

bool known_event_op(const std::string& op) {
    static const char* const kOps[] = {"last_command", "last_output", "recent", "since",
                                       "command",      "stderr",      "search", "around"};
    return std::any_of(std::begin(kOps), std::end(kOps), [&](const char* known) { return op == known; });
}

JsonValue session_result(const std::string& op, const TerminalSession& session, const TerminalArguments& args) {
    if (op == "metadata") {
        JsonValue r = success(op);
        r.set("session") = session_to_json(session);
        return r;
    }
    // An unknown op needs nothing from the transcript to be answered.
    if (!known_event_op(op)) {
        return terminal_error(kNeedsInput, "unknown_op", "Unknown terminal transcript operation.");
    }
    const std::vector<TranscriptEvent> events = read_for_op(op, session, args.limit);
    const std::vector<const TranscriptEvent*> selected = select_events(op, events, args);

    // The review sees every selected event's whole content, also the part
    // beyond the cut made for the answer.
    std::string text;
    for (const TranscriptEvent* e : selected) {
        text += e->content;
        text += '\n';
    }
    JsonValue findings = JsonValue::array();
    if (review_text(text, findings)) {
        return review_failed(
            "This content requires Safe Guard review. A deterministic local detector found possible secret content. "
            "Use an approved Connection or Keyring reference instead.",
            std::move(findings), session.id);
    }

    JsonValue r = success(op);
    r.set("terminalSessionId") = session.id;
    r.set("terminalName") = session.name;
    if (op == "search" || op == "around") r.set("note") = kSearchNote;
    if (op == "stderr" && selected.empty()) r.set("note") = kStderrNote;
    JsonValue& list = r.set("events");
    list = JsonValue::array();
    for (const TranscriptEvent* e : selected) {
        // A bare "exited with code n" marker adds nothing the command
        // event does not already carry.
        if (e->type == "system_message" && e->content.empty() && e->has_exit_code) continue;
        list.push(event_to_json(*e, kEventContentLimit));
    }
    return r;
}

}  // namespace

JsonValue terminal_error(const std::string& agent_status, const std::string& error_code, const std::string& message) {
    JsonValue e = JsonValue::object();
    e.set("ok") = false;
    e.set("agent_status") = agent_status;
    e.set("error_code") = error_code;
    e.set("message") = message;
    return e;
}

void add_limited(std::vector<const TranscriptEvent*>& selected, const TranscriptEvent& event, std::size_t limit) {
    if (selected.size() < limit) selected.push_back(&event);
}

JsonValue terminal_failure() {
    return terminal_error(kNeedsInput, "terminal_read_failed", "The terminal transcript could not be read.");
}

JsonValue terminal_tool(const JsonValue& arguments, const TerminalContext&) {
    {
        const PolicyDecision decision = evaluate_policy("terminal", "terminal.transcript");
        if (decision.effective == Verdict::Block) {
            return terminal_error("permission_denied", "permission_denied",
                                  "Broker policy blocks terminal transcript access.");
        }
        if (decision.effective == Verdict::Ask) {
            return terminal_error("approval_required", "approval_required",
                                  "Terminal transcript access needs approval under Broker policy.");
        }
        const TerminalArguments args = read_arguments(arguments);
        const std::vector<TerminalSession> sessions = list_sessions(true);
        if (args.op == "context") return context_result(sessions);
        if (args.op == "list") {
            JsonValue r = success("list");
            JsonValue& list = r.set("sessions");
            list = JsonValue::array();
            for (const auto& s : sessions)
                list.push(session_to_json(s));
            return r;
        }
        JsonValue error;
        const TerminalSession* session = resolve_session(sessions, args, error);
        if (session == nullptr) return error;
        return session_result(args.op, *session, args);
    }
}

}  // namespace tarvikapp
