// tarvik_terminal: policy first, then the session list (which also applies
// the retention rule), then one operation on one session's transcript.
// Selected text is reviewed as a whole before anything of it is returned.
#include "broker/terminal/terminal_tool.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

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
    NewestToCommand,  // backwards until the newest command is found (picked as read)
    Tail,             // forwards over the newest kSearchTailBytes
    FromStart,        // forwards from the start while the answer can change (picked as read)
};

std::vector<TranscriptEvent> read_events(Reading reading, const platform::FileSystem& files,
                                         const TerminalSession& session, std::size_t limit) {
    const WideString path = transcript_path(session);
    switch (reading) {
        case Reading::NewestLimit:
            // One event more than can be selected: the one before the
            // oldest selected is its neighbour on the screen.
            return read_transcript_newest(files, path, [limit](const auto& newest) { return newest.size() > limit; });
        case Reading::Tail:
            return read_transcript(files, path, kSearchTailBytes);
        case Reading::NewestToCommand:
        case Reading::FromStart:
            // Events picked as they are read hold only what the answer
            // uses: the row's `stream` reads them.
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

Selection select_recent(const Events& events, const TerminalArguments& args) {
    Selection selected;
    for (std::size_t i = events.size() > args.limit ? events.size() - args.limit : 0; i < events.size(); ++i)
        selected.push_back(&events[i]);
    return selected;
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

constexpr std::size_t kSplitContextBytes = 4096;

// The events an op answers, in file order, and what the review sees with
// them.
struct Answer {
    std::vector<TranscriptEvent> selected;
    // A selected piece of output reviewed after `before`: the opening line
    // of a private key block it lies inside (which counts alone, and the
    // whole piece follows it), or the unfinished line of the event before
    // it (followed by the piece's first line).
    struct Context {
        std::size_t piece;  // position in `selected`
        std::string before;
        bool key_opening;
    };
    std::vector<Context> contexts;
    // The opening line of another armoured block, put before the piece
    // (its position in `selected`) in the reviewed text.
    std::vector<std::pair<std::size_t, std::string>> openings;
};

constexpr std::size_t kNotSelected = static_cast<std::size_t>(-1);

// Terminal output reaches the transcript in pieces cut wherever the writes
// fell, so a secret can be split between two events, or a private key
// block spread over several of which only some are selected. Each selected
// piece of output is reviewed again with what comes before it on the
// screen: the unfinished last line of the output event before it (with the
// piece's first line), and the opening line of a key block it lies inside
// whose opening is not among the selected events. A piece inside another
// armoured block (a certificate, a public key) is reviewed after that
// block's opening line, so its body is not taken for a key's.
//
// The events are walked in file order and only the previous one's last
// line and the block still open are kept, so the walk costs no memory of
// the events it passes.
class SplitReview {
public:
    // `e` is the next event; `at` its position among the selected ones, or
    // kNotSelected.
    void next(const TranscriptEvent& e, std::size_t at, Answer& answer) {
        const bool chosen = at != kNotSelected;
        if (chosen && is_output(e)) {
            if (!open_.empty() && !opening_chosen_) {
                if (is_private_key_opening(open_))
                    answer.contexts.push_back({at, open_ + "\n", true});
                else
                    answer.openings.emplace_back(at, open_);
            }
            const std::string_view first = std::string_view(e.content).substr(0, e.content.find('\n'));
            if (!before_.empty() && !first.empty()) answer.contexts.push_back({at, before_, false});
        }
        before_.clear();
        if (is_output(e)) {
            std::string_view last_line = e.content;
            const std::size_t nl = last_line.rfind('\n');
            if (nl != std::string_view::npos) last_line.remove_prefix(nl + 1);
            if (last_line.size() > kSplitContextBytes) last_line.remove_prefix(last_line.size() - kSplitContextBytes);
            before_.assign(last_line);
        }
        std::string after = armoured_block_open_after(e.content, std::move(open_));
        if (!after.empty() && e.content.find("-----BEGIN ") != std::string::npos) opening_chosen_ = chosen;
        open_ = std::move(after);
    }
    // The selection so far was dropped: no event before this point is
    // selected any more.
    void restart() { opening_chosen_ = false; }

private:
    std::string open_;             // the opening line of a block still open
    bool opening_chosen_ = false;  // whether the event that opened it is selected
    std::string before_;           // the last line of the previous event, when it is output
};

// The answer of an op that selects from the events it read as a whole.
Answer answer_from(Events& events, const Selection& selected) {
    Answer answer;
    if (selected.empty()) return answer;
    std::vector<std::size_t> at(events.size(), kNotSelected);
    for (std::size_t k = 0; k < selected.size(); ++k)
        at[static_cast<std::size_t>(selected[k] - events.data())] = k;
    const std::size_t last = static_cast<std::size_t>(selected.back() - events.data());
    SplitReview review;
    for (std::size_t i = 0; i <= last; ++i)
        review.next(events[i], at[i], answer);
    answer.selected.reserve(selected.size());
    for (const TranscriptEvent* e : selected)
        answer.selected.push_back(std::move(events[static_cast<std::size_t>(e - events.data())]));
    return answer;
}

// How an op that reads events as they come picks them.
enum class Pick {
    No,
    Yes,     // if the limit allows
    Afresh,  // a newer command: what was selected is dropped, and this starts the selection
};

// Selects from events as they are read, in file order, holding only what
// the answer can use: the selected events (at most `limit`), the review's
// small state and the commands still waiting for an exit code. A command
// without one takes the code of the first later event of its command id
// that carries one in the file, so reading goes on past the last selected
// event only while a selected command waits.
class StreamedAnswer {
public:
    StreamedAnswer(std::size_t limit, bool may_restart) : limit_(limit), may_restart_(may_restart) {}

    // Returns false once nothing read later can change the answer.
    bool next(TranscriptEvent& e, Pick pick) {
        if (e.has_exit_code && !e.command_id.empty()) {
            if (const auto found = waiting_.find(e.command_id); found != waiting_.end()) {
                for (const std::size_t k : found->second) {
                    answer_.selected[k].exit_code = e.exit_code;
                    answer_.selected[k].has_exit_code = true;
                }
                waiting_.erase(found);
            }
        }
        if (pick == Pick::Afresh) {
            answer_ = Answer();
            waiting_.clear();
            review_.restart();
        } else if (pick == Pick::Yes && answer_.selected.size() >= limit_) {
            pick = Pick::No;
        }
        const std::size_t at = pick == Pick::No ? kNotSelected : answer_.selected.size();
        review_.next(e, at, answer_);
        if (at != kNotSelected) {
            if (is_command(e) && !e.has_exit_code && !e.command_id.empty()) waiting_[e.command_id].push_back(at);
            answer_.selected.push_back(std::move(e));
        }
        return may_restart_ || answer_.selected.size() < limit_ || !waiting_.empty();
    }
    Answer& answer() { return answer_; }

private:
    std::size_t limit_;
    bool may_restart_;  // a later event may still start the selection afresh
    Answer answer_;
    SplitReview review_;
    std::unordered_map<std::string, std::vector<std::size_t>> waiting_;
};

// The first `limit` events of the whole transcript that `keep` accepts.
template <typename Keep>
Answer first_where(const platform::FileSystem& files, const TerminalSession& session, std::size_t limit, Keep keep) {
    StreamedAnswer streamed(limit, false);
    for_each_transcript_block(files, transcript_path(session), 0, [&](std::vector<TranscriptEvent>& block) {
        for (TranscriptEvent& e : block) {
            if (!streamed.next(e, keep(e) ? Pick::Yes : Pick::No)) return false;
        }
        return true;
    });
    return std::move(streamed.answer());
}

// What an event's text takes of memory beside the event itself.
std::size_t text_bytes(const TranscriptEvent& e) {
    return e.timestamp.size() + e.type.size() + e.origin.size() + e.content.size() + e.cwd.size() +
           e.command_id.size() + e.agent_id.size() + e.job_id.size();
}

// How much of what the backward search for the newest command read is
// kept to answer from.
constexpr std::size_t kNewestKept = kTranscriptLineCap / 2;

// The newest command and, with `with_output`, the output after it up to
// `limit` events in all. The command is found reading backwards; what was
// read is kept while it fits in half a line cap and answered from, and past
// that it is let go of and the part read is read again forwards, so a
// command with a long history after it (or none in the file) costs no more
// memory than the answer, however long the transcript.
Answer newest_command_answer(const platform::FileSystem& files, const TerminalSession& session, std::size_t limit,
                             bool with_output) {
    const WideString path = transcript_path(session);
    std::vector<TranscriptEvent> newest_first;
    std::size_t held = 0;  // the texts of the events kept
    bool let_go = false;
    const auto range = find_transcript_newest(files, path, [&](std::vector<TranscriptEvent>& newest) {
        const bool found = std::any_of(newest.begin(), newest.end(), is_command);
        if (!let_go) {
            for (TranscriptEvent& e : newest) {
                held += text_bytes(e);
                newest_first.push_back(std::move(e));
            }
            if (held + newest_first.capacity() * sizeof(TranscriptEvent) > kNewestKept) {
                let_go = true;
                std::vector<TranscriptEvent>().swap(newest_first);
            }
        }
        return found;
    });
    StreamedAnswer streamed(with_output ? limit : 1, true);
    if (!range) return std::move(streamed.answer());
    bool after_command = false;
    const auto take = [&](TranscriptEvent& e) {
        Pick pick = Pick::No;
        if (is_command(e)) {
            pick = Pick::Afresh;
            after_command = true;
        } else if (with_output && after_command && is_output(e)) {
            pick = Pick::Yes;
        }
        streamed.next(e, pick);
    };
    if (!let_go) {
        for (auto e = newest_first.rbegin(); e != newest_first.rend(); ++e)
            take(*e);
    } else {
        for_each_transcript_block(files, path, *range, [&](std::vector<TranscriptEvent>& block) {
            for (TranscriptEvent& e : block)
                take(e);
            return true;
        });
    }
    return std::move(streamed.answer());
}

Answer answer_since(const OpCall& call) {
    return first_where(*call.context.host, *call.session, call.args.limit,
                       [&](const TranscriptEvent& e) { return e.timestamp >= call.args.since; });
}

Answer answer_command(const OpCall& call) {
    return first_where(*call.context.host, *call.session, call.args.limit,
                       [&](const TranscriptEvent& e) { return e.command_id == call.args.command_id; });
}

Answer answer_stderr(const OpCall& call) {
    return first_where(*call.context.host, *call.session, call.args.limit,
                       [](const TranscriptEvent& e) { return e.type == "stderr"; });
}

Answer answer_last_command(const OpCall& call) {
    return newest_command_answer(*call.context.host, *call.session, call.args.limit, false);
}

Answer answer_last_output(const OpCall& call) {
    return newest_command_answer(*call.context.host, *call.session, call.args.limit, true);
}

// When an op's answer carries a note.
enum class Note { Never, Always, WhenEmpty };

struct OpRow {
    std::string_view name;
    // Whether the op is about one session, which the call names (id or
    // name); the others are answered from the session list.
    bool resolves_session;
    Reading reading;
    // The events answered: selected from those read as a whole, or
    // picked as they are read.
    Selection (*select)(const Events&, const TerminalArguments&);
    Answer (*stream)(const OpCall&);
    Note note_when;
    const char* note;
    // The answer of ops that read no transcript.
    JsonValue (*answer)(const OpCall&);
};

constexpr OpRow kOps[] = {
    {"context", false, Reading::Nothing, nullptr, nullptr, Note::Never, nullptr, context_result},
    {"list", false, Reading::Nothing, nullptr, nullptr, Note::Never, nullptr, list_result},
    {"metadata", true, Reading::Nothing, nullptr, nullptr, Note::Never, nullptr, metadata_result},
    {"last_command", true, Reading::NewestToCommand, nullptr, answer_last_command, Note::Never, nullptr, nullptr},
    {"last_output", true, Reading::NewestToCommand, nullptr, answer_last_output, Note::Never, nullptr, nullptr},
    {"recent", true, Reading::NewestLimit, select_recent, nullptr, Note::Never, nullptr, nullptr},
    {"since", true, Reading::FromStart, nullptr, answer_since, Note::Never, nullptr, nullptr},
    {"command", true, Reading::FromStart, nullptr, answer_command, Note::Never, nullptr, nullptr},
    {"stderr", true, Reading::FromStart, nullptr, answer_stderr, Note::WhenEmpty, kStderrNote, nullptr},
    {"search", true, Reading::Tail, select_search, nullptr, Note::Always, kSearchNote, nullptr},
    {"around", true, Reading::Tail, select_around, nullptr, Note::Always, kSearchNote, nullptr},
};

const OpRow* find_op(std::string_view name) {
    for (const OpRow& row : kOps) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

JsonValue events_result(const OpRow& row, const OpCall& call) {
    const TerminalSession& session = *call.session;
    Answer answer;
    if (row.stream != nullptr) {
        answer = row.stream(call);
    } else {
        Events events = read_events(row.reading, *call.context.host, session, call.args.limit);
        answer = answer_from(events, row.select(events, call.args));
    }
    const std::vector<TranscriptEvent>& selected = answer.selected;

    // The review sees every selected event's whole content, also the part
    // beyond the cut made for the answer.
    std::string text;
    for (std::size_t k = 0; k < selected.size(); ++k) {
        for (const auto& [at, opening] : answer.openings) {
            if (at == k) (text += opening) += '\n';
        }
        text += selected[k].content;
        text += '\n';
    }
    std::vector<ReviewContext> contexts;
    contexts.reserve(answer.contexts.size());
    for (Answer::Context& c : answer.contexts) {
        const std::string& content = selected[c.piece].content;
        std::string_view piece = content;
        if (!c.key_opening) piece = piece.substr(0, content.find('\n')).substr(0, kSplitContextBytes);
        contexts.push_back({std::move(c.before), piece, c.key_opening});
    }
    JsonValue findings = JsonValue::array();
    if (review_text(call.context.data, *call.context.host, text, contexts, findings)) {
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
    for (const TranscriptEvent& e : selected) {
        // A bare "exited with code n" marker adds nothing the command
        // event does not already carry.
        if (e.type == "system_message" && e.content.empty() && e.has_exit_code) continue;
        list.push(event_to_json(e, kEventContentLimit));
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
