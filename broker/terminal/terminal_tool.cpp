// tarvik_terminal: policy first, then the session list (which also applies
// the retention rule), then one operation on one session's transcript.
// Selected text is reviewed as a whole before anything of it is returned.
#include "broker/terminal/terminal_tool.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "broker/policy/policy_engine.h"
#include "broker/policy/safeguard_review.h"
#include "broker/policy/safeguard_terminal.h"
#include "broker/protocol/arguments.h"
#include "broker/terminal/folded_query.h"
#include "broker/terminal/session_list.h"
#include "broker/terminal/store_files.h"
#include "broker/terminal/transcript_read.h"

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

// What one op is answered from.
struct OpCall {
    const TerminalContext& context;
    const TerminalArguments& args;
    const std::vector<TerminalSession>& sessions;
    const TerminalSession* session = nullptr;  // the resolved session (session ops)
};

JsonValue context_result(const OpCall& call) {
    const JsonValue context = read_terminal_context(call.context);
    const std::string id = context.get("terminalSessionId").as_string();
    const TerminalSession* session = id.empty() ? nullptr : find_session_by_id(call.sessions, id);
    if (session == nullptr || session->closed) {
        return terminal_error(kNeedsInput, "terminal_context_unavailable",
                              "No visible terminal context is available. Open a terminal and try again.");
    }
    const std::string selection = context.get("selection").as_string();
    JsonValue findings = JsonValue::array();
    if (review_text(call.context.data, *call.context.host, selection, findings)) {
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

JsonValue list_result(const OpCall& call) {
    JsonValue r = success("list");
    JsonValue& list = r.set("sessions");
    list = JsonValue::array();
    for (const auto& s : call.sessions)
        list.push(session_to_json(s));
    return r;
}

JsonValue metadata_result(const OpCall& call) {
    JsonValue r = success(call.args.op);
    r.set("session") = session_to_json(*call.session);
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

// How much of the transcript an op reads. The ops that only need the
// newest events read it backwards and stop once the answer is settled;
// the result is the same as from the whole file.
enum class Reading {
    Nothing,          // the session's metadata is the answer
    NewestLimit,      // backwards until `limit` events are found
    NewestToCommand,  // backwards until the newest command is found
    Tail,             // forwards over the newest kSearchTailBytes
    Whole,            // forwards over the whole file
};

std::vector<TranscriptEvent> read_events(Reading reading, const platform::FileSystem& files,
                                         const TerminalSession& session, std::size_t limit) {
    const WideString path = transcript_path(session);
    switch (reading) {
        case Reading::NewestLimit:
            // One event more than can be selected: the one before the
            // oldest selected is its neighbour on the screen.
            return read_transcript_newest(files, path, [limit](const auto& newest) { return newest.size() > limit; });
        case Reading::NewestToCommand: {
            std::size_t looked_at = 0;  // events already known not to be commands
            return read_transcript_newest(files, path, [&looked_at](const std::vector<TranscriptEvent>& newest) {
                for (; looked_at < newest.size(); ++looked_at) {
                    if (is_command(newest[looked_at])) return true;
                }
                return false;
            });
        }
        case Reading::Tail:
            return read_transcript(files, path, kSearchTailBytes);
        case Reading::Whole:
            return read_transcript(files, path, 0);
        case Reading::Nothing:
            break;
    }
    return {};
}

using Events = std::vector<TranscriptEvent>;
using Selection = std::vector<const TranscriptEvent*>;

// The events, in file order, that pass `keep`, at most `limit` of them.
template <typename Keep>
Selection select_where(const Events& events, std::size_t limit, Keep keep) {
    Selection selected;
    for (const auto& e : events) {
        if (keep(e)) add_limited(selected, e, limit);
    }
    return selected;
}

Events::const_reverse_iterator newest_command(const Events& events) {
    return std::find_if(events.rbegin(), events.rend(), is_command);
}

Selection select_last_command(const Events& events, const TerminalArguments&) {
    Selection selected;
    const auto last = newest_command(events);
    if (last != events.rend()) selected.push_back(&*last);
    return selected;
}

Selection select_last_output(const Events& events, const TerminalArguments& args) {
    Selection selected;
    const auto last = newest_command(events);
    if (last == events.rend()) return selected;
    add_limited(selected, *last, args.limit);
    for (auto it = last.base(); it != events.end() && !is_command(*it); ++it) {
        if (is_output(*it)) add_limited(selected, *it, args.limit);
    }
    return selected;
}

Selection select_recent(const Events& events, const TerminalArguments& args) {
    Selection selected;
    for (std::size_t i = events.size() > args.limit ? events.size() - args.limit : 0; i < events.size(); ++i)
        selected.push_back(&events[i]);
    return selected;
}

Selection select_since(const Events& events, const TerminalArguments& args) {
    return select_where(events, args.limit, [&](const TranscriptEvent& e) { return e.timestamp >= args.since; });
}

Selection select_command(const Events& events, const TerminalArguments& args) {
    return select_where(events, args.limit, [&](const TranscriptEvent& e) { return e.command_id == args.command_id; });
}

Selection select_stderr(const Events& events, const TerminalArguments& args) {
    return select_where(events, args.limit, [](const TranscriptEvent& e) { return e.type == "stderr"; });
}

Selection select_search(const Events& events, const TerminalArguments& args) {
    const FoldedQuery query(args.query);
    return select_where(events, args.limit, [&](const TranscriptEvent& e) { return query.found_in(e.content); });
}

// The newest command that matches, five events before it, and events from
// it on up to `limit`.
Selection select_around(const Events& events, const TerminalArguments& args) {
    Selection selected;
    const FoldedQuery query(args.query);
    const auto match = std::find_if(events.rbegin(), events.rend(), [&](const TranscriptEvent& e) {
        return is_command(e) && query.found_in(e.content);
    });
    if (match == events.rend()) return selected;
    const std::size_t i = static_cast<std::size_t>(events.rend() - match) - 1;
    const std::size_t first = i > 5 ? i - 5 : 0;
    const std::size_t end = std::min(i + args.limit, events.size());
    for (std::size_t k = first; k < end; ++k)
        selected.push_back(&events[k]);
    return selected;
}

// When an op's answer carries a note.
enum class Note { Never, Always, WhenEmpty };

struct OpRow {
    std::string_view name;
    // Whether the op is about one session, which the call names (id or
    // name); the others are answered from the session list.
    bool resolves_session;
    Reading reading;
    // The events answered (ops that read the transcript).
    Selection (*select)(const Events&, const TerminalArguments&);
    Note note_when;
    const char* note;
    // The answer of ops that read no transcript.
    JsonValue (*answer)(const OpCall&);
};

constexpr OpRow kOps[] = {
    {"context", false, Reading::Nothing, nullptr, Note::Never, nullptr, context_result},
    {"list", false, Reading::Nothing, nullptr, Note::Never, nullptr, list_result},
    {"metadata", true, Reading::Nothing, nullptr, Note::Never, nullptr, metadata_result},
    {"last_command", true, Reading::NewestToCommand, select_last_command, Note::Never, nullptr, nullptr},
    {"last_output", true, Reading::NewestToCommand, select_last_output, Note::Never, nullptr, nullptr},
    {"recent", true, Reading::NewestLimit, select_recent, Note::Never, nullptr, nullptr},
    {"since", true, Reading::Whole, select_since, Note::Never, nullptr, nullptr},
    {"command", true, Reading::Whole, select_command, Note::Never, nullptr, nullptr},
    {"stderr", true, Reading::Whole, select_stderr, Note::WhenEmpty, kStderrNote, nullptr},
    {"search", true, Reading::Tail, select_search, Note::Always, kSearchNote, nullptr},
    {"around", true, Reading::Tail, select_around, Note::Always, kSearchNote, nullptr},
};

const OpRow* find_op(std::string_view name) {
    for (const OpRow& row : kOps) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

constexpr std::size_t kSplitContextBytes = 4096;

// Terminal output reaches the transcript in pieces cut wherever the writes
// fell, so a secret can be split between two events, or a private key
// block spread over several of which only some are selected. Each selected
// piece of output is reviewed again with what comes before it on the
// screen: the unfinished last line of the output event before it (with the
// piece's first line), and the opening line of a key block it lies inside
// whose opening is not among the selected events. A piece inside another
// armoured block (a certificate, a public key) is reviewed after that
// block's opening line, so its body is not taken for a key's.
struct SplitReview {
    std::vector<ReviewContext> contexts;
    std::vector<std::pair<std::size_t, std::string>> openings;  // event index, the line to review before it
};

SplitReview split_review(const Events& events, const Selection& selected) {
    SplitReview review;
    if (selected.empty()) return review;
    std::vector<bool> chosen(events.size(), false);
    std::size_t last = 0;
    for (const TranscriptEvent* e : selected) {
        const auto i = static_cast<std::size_t>(e - events.data());
        chosen[i] = true;
        last = std::max(last, i);
    }
    std::string open;  // the opening line of a block still open
    std::size_t opened_in = 0;
    for (std::size_t i = 0; i <= last; ++i) {
        const std::string& content = events[i].content;
        if (chosen[i] && is_output(events[i])) {
            if (!open.empty() && !chosen[opened_in]) {
                if (is_private_key_opening(open))
                    review.contexts.push_back({open + "\n", content, true});
                else
                    review.openings.emplace_back(i, open);
            }
            if (i > 0 && is_output(events[i - 1])) {
                std::string_view before = events[i - 1].content;
                const std::size_t nl = before.rfind('\n');
                if (nl != std::string_view::npos) before.remove_prefix(nl + 1);
                if (before.size() > kSplitContextBytes) before.remove_prefix(before.size() - kSplitContextBytes);
                std::string_view first = std::string_view(content).substr(0, content.find('\n'));
                first = first.substr(0, kSplitContextBytes);
                if (!before.empty() && !first.empty()) review.contexts.push_back({std::string(before), first, false});
            }
        }
        std::string after = armoured_block_open_after(content, open);
        if (!after.empty() && content.find("-----BEGIN ") != std::string::npos) opened_in = i;
        open = std::move(after);
    }
    return review;
}

JsonValue events_result(const OpRow& row, const OpCall& call) {
    const TerminalSession& session = *call.session;
    const Events events = read_events(row.reading, *call.context.host, session, call.args.limit);
    const Selection selected = row.select(events, call.args);

    // The review sees every selected event's whole content, also the part
    // beyond the cut made for the answer.
    const SplitReview split = split_review(events, selected);
    std::string text;
    for (const TranscriptEvent* e : selected) {
        const auto i = static_cast<std::size_t>(e - events.data());
        for (const auto& [at, opening] : split.openings) {
            if (at == i) (text += opening) += '\n';
        }
        text += e->content;
        text += '\n';
    }
    JsonValue findings = JsonValue::array();
    if (review_text(call.context.data, *call.context.host, text, split.contexts, findings)) {
        return review_failed(
            "This content requires Safe Guard review. A deterministic local detector found possible secret content. "
            "Use an approved Connection or Keyring reference instead.",
            std::move(findings), session.id);
    }

    JsonValue r = success(call.args.op);
    r.set("terminalSessionId") = session.id;
    r.set("terminalName") = session.name;
    if (row.note_when == Note::Always || (row.note_when == Note::WhenEmpty && selected.empty()))
        r.set("note") = row.note;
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

JsonValue terminal_tool(const JsonValue& arguments, const TerminalContext& context) {
    // The desktop application's folders exist for every call, as it expects
    // of any program that reads its data.
    make_app_data_directories(*context.host, context.data);
    const PolicyDecision decision = evaluate_policy(context.data, *context.host, "terminal", "terminal.transcript");
    if (decision.effective == Verdict::Block) {
        return terminal_error("permission_denied", "permission_denied",
                              "Broker policy blocks terminal transcript access.");
    }
    if (decision.effective == Verdict::Ask) {
        return terminal_error("approval_required", "approval_required",
                              "Terminal transcript access needs approval under Broker policy.");
    }
    const TerminalArguments args = read_arguments(arguments);
    const std::vector<TerminalSession> sessions = list_sessions(context, true);
    OpCall call{context, args, sessions};
    const OpRow* row = find_op(args.op);
    if (row != nullptr && !row->resolves_session) return row->answer(call);
    // Any other op names a session first; an unknown op is only told apart
    // once that session is found, and needs nothing from its transcript.
    JsonValue error;
    call.session = resolve_session(sessions, args, error);
    if (call.session == nullptr) return error;
    if (row == nullptr) return terminal_error(kNeedsInput, "unknown_op", "Unknown terminal transcript operation.");
    return row->answer ? row->answer(call) : events_result(*row, call);
}

}  // namespace tarvikapp
