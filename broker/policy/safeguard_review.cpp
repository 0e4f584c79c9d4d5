#include "broker/policy/safeguard_review.h"

#include <algorithm>
#include <utility>

#include "broker/policy/safeguard_families.h"
#include "broker/policy/safeguard_paths.h"
#include "broker/policy/safeguard_terminal.h"
#include "broker/policy/safeguard_text.h"

namespace tarvikapp {

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The assigned text up to the first ',' or ';' outside quotes and brackets.
std::string_view cut_assigned(std::string_view text) {
    // Bracket kinds are not told apart; only the nesting depth counts. In `f(a, b), c` the first
    // comma is at depth 1 and is passed over, the second is at depth 0, so the result is `f(a,
    // b)`. An unclosed quote or bracket keeps the whole text.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            // Skips the escaped byte, so that \" does not end the literal and expose a ',' or ';'
            // inside it.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            // A stray closing bracket must not take the depth below zero, or a later separator
            // would no longer be seen at depth 0.
            if (depth > 0) --depth;
        } else if ((c == ',' || c == ';') && depth == 0) {
            return text.substr(0, i);
        }
    }
    return text;
}

struct LineScan {
    SafeGuardResult& result;
    std::string_view source;
    std::uint64_t number;
    std::string_view line;
    Spans masked;   // every value flagged on the line, listed or not
    Spans blocked;  // the blocking ones
    // Terminal text: what tools print before a line's own text is looked
    // past, and an unquoted value assigned with '=' counts, as in an
    // environment file (printed .env files, the environment, shell traces).
    bool terminal = false;
    // Values found only by these terminal rules, reported once the other
    // detectors had the line and only where none of them blocks: they say
    // better what a value is.
    std::vector<std::pair<const char*, StringLiteral>> deferred;
    // The family keywords met in the line, when a pass over many lines
    // found them (positions from `keyword_offset` before the line).
    bool batched = false;
    std::span<const FamilyKeyword> keywords = {};
    std::size_t keyword_offset = 0;
    LineWords words = {};  // the line's words, when batched
    // Terminal text: where the line's own text starts (terminal_line_start).
    std::size_t start = 0;
    bool opens_block = false;  // the line holds "-----BEGIN "

    void flag(const char* detector, DetectorKind kind, std::int32_t blocking, std::size_t pos, std::size_t len,
              std::string_view value) {
        masked.emplace_back(pos, len);
        if (blocking == 1) blocked.emplace_back(pos, len);
        add_finding(result, detector, kind, source, number, blocking, line, pos, len, value);
    }

    // The engine gave up: the whole line counts as flagged by that detector.
    void incomplete(const ContentDetector& d) {
        // The span is the whole line, so nothing of it is left outside the masked range.
        flag(d.id, d.kind, 1, 0, line.size(), line);
        add_unique(result.reasons, kIncompleteReason);
    }

    // When the engine gives up, the matches found before that stay in `matches`, and the callers
    // still weigh them beside the whole-line finding.
    void run_expression(const ContentDetector& d, const LineView& view, std::vector<PatternMatch>& matches) {
        matches.clear();
        if (!d.expression->find_all(view, d.finder, matches)) incomplete(d);
    }

    void values(const ContentDetector& d, const LineView& view, std::vector<PatternMatch>& matches) {
        run_expression(d, view, matches);
        for (const PatternMatch& m : matches) {
            // Group 1 narrows the match to the secret itself, so the text around it is neither
            // masked nor part of the fingerprint.
            const PatternMatch::Span& v = m.group1.matched ? m.group1 : m.whole;
            const std::string_view value = line.substr(v.begin, v.end - v.begin);
            if (!is_placeholder(value)) flag(d.id, d.kind, 1, v.begin, v.end - v.begin, value);
        }
    }

    void literals(const ContentDetector& d) {
        // The unescaped text is at least half its span and at most all of
        // it: spans outside 32..1024 cannot be 32..512 bytes long.
        for_each_string_literal(
            line, false,
            [&](const LiteralView& lit) {
                // The entropy is judged on the unescaped text, but the position and length are
                // those of the literal in the line, which can be longer because of escapes.
                if (is_high_entropy(lit.text)) flag(d.id, d.kind, 0, lit.start, lit.span, lit.text);
            },
            32, 1024);
    }

    // Over the line's text from `offset` on (`view` is of that text).
    void hardcoded(const ContentDetector& d, const LineView& view, std::vector<PatternMatch>& matches,
                   std::size_t offset = 0, bool defer = false) {
        const std::string_view text = view.text();
        const std::size_t first = d.finder ? d.finder(view, 0) : 0;
        if (d.finder && (first == std::string_view::npos || !is_credential_name(hardcoded_name_at(text, first))))
            return;
        run_expression(d, view, matches);
        for (const PatternMatch& m : matches) {
            if (!m.group1.matched || !m.group2.matched) continue;
            if (!is_credential_name(text.substr(m.group1.begin, m.group1.end - m.group1.begin))) continue;
            const std::string_view assigned = cut_assigned(text.substr(m.group2.begin, m.group2.end - m.group2.begin));
            std::vector<StringLiteral> candidates = string_literals(assigned, true);
            if (candidates.empty() && is_env_or_config_path(source)) {
                if (auto bare = bare_value(assigned)) candidates.push_back(std::move(*bare));
            } else if (candidates.empty() && terminal && assigns_with_equals(text, m) && one_token(assigned)) {
                if (auto bare = bare_value(assigned)) {
                    bare->start += offset + m.group2.begin;
                    deferred.emplace_back(d.id, std::move(*bare));
                }
            }
            for (StringLiteral& c : candidates) {
                if (is_placeholder(c.text)) continue;
                const char* id = c.fallback ? "content.hardcoded_credential_fallback" : d.id;
                c.start += offset + m.group2.begin;
                if (defer)
                    deferred.emplace_back(id, std::move(c));
                else
                    flag(id, d.kind, 1, c.start, c.span, c.text);
            }
        }
    }

    // Whether the assigned text is one token, perhaps with a comment after
    // it (what bare_value can take), told from its first two tokens: a
    // long line of many words is not read to its end again.
    static bool one_token(std::string_view assigned) {
        std::size_t i = 0;
        while (i < assigned.size() && is_space_byte(assigned[i]))
            ++i;
        while (i < assigned.size() && !is_space_byte(assigned[i]) && assigned[i] != '#' && assigned[i] != ';')
            ++i;
        while (i < assigned.size() && is_space_byte(assigned[i]))
            ++i;
        return i == assigned.size() || assigned[i] == '#' || assigned[i] == ';';
    }

    static bool assigns_with_equals(std::string_view text, const PatternMatch& m) {
        std::size_t op = m.group1.end;
        while (op < text.size() && is_space_byte(text[op]))
            ++op;
        return op < text.size() && text[op] == '=';
    }

    // The credential families, after the table: a value that a detector
    // of the table already blocks is not reported again.
    void families(const std::vector<FamilyFinding>& found) {
        for (const FamilyFinding& f : found) {
            const bool seen = std::any_of(blocked.begin(), blocked.end(), [&](const auto& b) {
                return f.position < b.first + b.second && b.first < f.position + f.length;
            });
            const std::string_view value = line.substr(f.position, f.length);
            if (!seen && !is_placeholder(value)) flag(f.detector, f.kind, 1, f.position, f.length, value);
        }
    }
};

// The family keywords and the line words, in one keyword set; a word that
// is also a family's keyword ("://", "-----BEGIN ", ...) is entered once
// and stands for both.
struct ReviewKeywords {
    static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
    struct Meaning {
        std::uint32_t row = kNone;   // of family_keywords()
        std::uint32_t word = kNone;  // of line_word_keywords()
    };
    std::vector<KeywordSet::Keyword> entered;
    std::vector<Meaning> meaning;  // by keyword of the set
    std::span<const LineWord> word_rows = line_word_rows();
    KeywordSet keywords;

    ReviewKeywords() : keywords(enter()) {}
    std::vector<KeywordSet::Keyword> enter() {
        for (const KeywordSet::Keyword& k : family_keywords()) {
            meaning.push_back({static_cast<std::uint32_t>(entered.size()), kNone});
            entered.push_back(k);
        }
        const auto words = line_word_keywords();
        for (std::size_t w = 0; w < words.size(); ++w) {
            const auto same = std::find_if(entered.begin(), entered.end(), [&](const KeywordSet::Keyword& k) {
                return k.text == words[w].text && k.any_case == words[w].any_case;
            });
            if (same != entered.end() && meaning[static_cast<std::size_t>(same - entered.begin())].word == kNone) {
                meaning[static_cast<std::size_t>(same - entered.begin())].word = static_cast<std::uint32_t>(w);
                continue;
            }
            meaning.push_back({kNone, static_cast<std::uint32_t>(w)});
            entered.push_back(words[w]);
        }
        return entered;
    }
};
const ReviewKeywords& review_keywords() {
    static const ReviewKeywords k;  // built on first use; the language makes that thread-safe
    return k;
}

void scan_line(const std::vector<ContentDetector>& detectors, LineScan& s) {
    const std::size_t first_finding = s.result.findings.size();
    // The family findings come first, from the keywords that also give the
    // line's words (one pass over a line read alone), and are reported
    // after the detectors of the table.
    thread_local std::vector<FamilyFinding> family_found;
    family_found.clear();
    if (s.batched) {
        find_family_credentials(s.line, s.keywords, s.keyword_offset, family_found);
    } else {
        const ReviewKeywords& k = review_keywords();
        s.words = {};
        FamilyKeywordReader families(s.line);
        k.keywords.scan(s.line, [&](std::size_t i, std::size_t at) {
            const ReviewKeywords::Meaning m = k.meaning[i];
            if (m.row != ReviewKeywords::kNone) families.met(m.row, at);
            if (m.word != ReviewKeywords::kNone) s.words.add(k.word_rows[m.word], at, s.line);
            return false;
        });
        families.finish(family_found);
    }
    const LineView view(s.line, s.words);
    s.opens_block = view.has(LineView::kPemBoundary);
    std::vector<PatternMatch> matches;
    for (const ContentDetector& d : detectors) {
        if (!view.has(finding_features(d))) continue;
        switch (d.role) {
            case DetectorRole::value:
                s.values(d, view, matches);
                break;
            case DetectorRole::literal:
                s.literals(d);
                break;
            case DetectorRole::hardcoded:
                s.hardcoded(d, view, matches);
                break;
        }
    }
    // A terminal line that gave no hard-coded credential is read again
    // from where its own text starts (after "app/settings.py:12:", "+",
    // "export "), where the name now stands at a line start.
    if (s.terminal) {
        const std::size_t offset = s.start;
        const bool found =
            std::any_of(s.result.findings.begin() + static_cast<std::ptrdiff_t>(first_finding), s.result.findings.end(),
                        [](const SafeGuardFinding& f) { return f.kind == DetectorKind::hardcoded_credential; });
        if (offset > 0 && !found && s.deferred.empty()) {
            const LineView rest(s.line.substr(offset));
            for (const ContentDetector& d : detectors) {
                if (d.role == DetectorRole::hardcoded && rest.has(finding_features(d)))
                    s.hardcoded(d, rest, matches, offset, true);
            }
        }
    }
    s.families(family_found);
    for (const auto& deferred : s.deferred) {
        const StringLiteral& v = deferred.second;  // a name a lambda can capture (clang 14 takes no binding)
        const bool seen = std::any_of(s.blocked.begin(), s.blocked.end(), [&](const auto& b) {
            return v.start < b.first + b.second && b.first < v.start + v.span;
        });
        if (!seen && !is_placeholder(v.text))
            s.flag(deferred.first, DetectorKind::hardcoded_credential, 1, v.start, v.span, v.text);
    }
}

}  // namespace

bool passes_quick_exit(const std::vector<ContentDetector>& detectors, std::string_view text) {
    std::vector<std::uint32_t> needs;
    for (const ContentDetector& d : detectors)
        needs.push_back(finding_features(d));
    // Most texts that need a review show it early (a quote, say): the
    // scan stops there instead of reading the whole text twice.
    const LineView view(text, needs);
    for (std::uint32_t n : needs) {
        if (view.has(n)) return false;
    }
    return !may_hold_family_credential(text) && !may_hold_key_fragment(text);
}

bool passes_quick_exit(std::string_view text) {
    return passes_quick_exit(content_detectors(), text);
}

void add_finding(SafeGuardResult& result, const char* detector, DetectorKind kind, std::string_view source,
                 std::uint64_t line_number, std::int32_t blocking, std::string_view line, std::size_t position,
                 std::size_t length, std::string_view value) {
    const bool listed = result.findings.size() < kMaxSafeGuardFindings;
    if (!listed) {
        if (blocking != 1) return;
        ++result.unlisted_blocking;
        // Past the cap only the first blocking finding is built in full. With 128 listed, the next
        // blocking one sets the count to 1 and goes on below; the one after it raises the count to
        // 2 and returns here.
        if (result.first_unlisted_blocking) return;
    }
    result.content_flagged = true;
    add_unique(result.detector_ids, detector);
    add_unique(result.reasons, kContentReason);
    SafeGuardFinding f;
    f.detector = detector;
    f.kind = kind;
    f.source = std::string(source);
    f.line = line_number;
    f.column = position + 1;
    f.blocking = blocking;
    f.fingerprint = fingerprint(value);
    // Masks this value only. scan_every_line replaces it when the whole line has been scanned.
    f.preview = mask_preview(line, position, length);
    if (listed)
        result.findings.push_back(std::move(f));
    else
        result.first_unlisted_blocking = std::move(f);
}

namespace {

// The family keywords and the line words of many short lines, found in
// one pass over them: a pass per line of a few dozen bytes costs more in
// setting out than in reading. Whole lines of up to kBytes at a time; a
// longer line is read on its own (so what is kept stays bounded, however
// long the line).
class KeywordBatches {
public:
    static constexpr std::size_t kBytes = std::size_t{1} << 14;
    explicit KeywordBatches(std::string_view text) : text_(text) {}

    // The keywords of the line [begin, end) (end: its line feed or the
    // text's end), lines asked in order; false for a line read alone.
    bool line(std::size_t begin, std::size_t end, std::string_view line, std::span<const FamilyKeyword>& met,
              std::size_t& offset, LineWords& words) {
        if (end - begin > kBytes) return false;
        if (begin >= end_) fill(begin);
        const std::size_t limit = end - begin_;
        const std::size_t first = next_family_;
        while (next_family_ < families_.size() && families_[next_family_].position < limit)
            ++next_family_;
        met = std::span<const FamilyKeyword>(families_.data() + first, next_family_ - first);
        offset = begin - begin_;
        words = {};
        for (; next_word_ < words_.size() && words_[next_word_].position < limit; ++next_word_)
            words.add(words_[next_word_].row, words_[next_word_].position - offset, line);
        return true;
    }

private:
    void fill(std::size_t begin) {
        const std::size_t stop = begin + kBytes;
        end_ = stop >= text_.size() ? text_.size() + 1 : text_.rfind('\n', stop) + 1;
        begin_ = begin;
        families_.clear();
        words_.clear();
        next_family_ = next_word_ = 0;
        const ReviewKeywords& s = review_keywords();
        s.keywords.scan(text_.substr(begin, std::min(end_, text_.size()) - begin), [&](std::size_t k, std::size_t at) {
            const ReviewKeywords::Meaning m = s.meaning[k];
            if (m.row != ReviewKeywords::kNone) families_.push_back({m.row, at});
            if (m.word != ReviewKeywords::kNone) words_.push_back({m.word, at});
            return false;
        });
    }

    std::string_view text_;
    std::size_t begin_ = 0, end_ = 0;  // the batch: whole lines
    // Positions from begin_ (a word's row: its index among the line
    // words); the first of each not yet handed out.
    std::vector<FamilyKeyword> families_, words_;
    std::size_t next_family_ = 0, next_word_ = 0;
};

}  // namespace

SafeGuardResult scan_every_line(const std::vector<ContentDetector>& detectors, std::string_view source,
                                std::string_view text) {
    SafeGuardResult result;
    result.example_name = is_example_name(guard_basename(normalize_guard_path(source)));
    const bool terminal = source == kTerminalSource;
    KeyFragments fragments;
    KeywordBatches batches(text);
    std::uint64_t number = 0;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;

        const std::size_t first = result.findings.size();
        const bool had_unlisted = result.first_unlisted_blocking.has_value();
        LineScan scan{result, source, number, line, {}, {}, terminal, {}};
        scan.batched = batches.line(begin, end, line, scan.keywords, scan.keyword_offset, scan.words);
        if (terminal) scan.start = terminal_line_start(line);
        scan_line(detectors, scan);
        // Pieces of a private key block whose opening is not in the text.
        if (terminal) {
            if (const auto piece = fragments.next_line(line, scan.start, scan.opens_block))
                scan.flag(kKeyFragmentDetector, DetectorKind::private_key, 1, piece->first, piece->second,
                          line.substr(piece->first, piece->second));
        }
        // All findings of a line share one preview that hides every value
        // flagged on it, including values past the cap.
        const bool new_unlisted = !had_unlisted && result.first_unlisted_blocking;
        if (result.findings.size() > first || new_unlisted) {
            const std::string preview = mask_values(line, std::move(scan.masked));
            for (std::size_t i = first; i < result.findings.size(); ++i)
                result.findings[i].preview = preview;
            if (new_unlisted) result.first_unlisted_blocking->preview = preview;
        }
        if (last) break;
        begin = end + 1;
    }
    return result;
}

SafeGuardResult scan_content_with(const std::vector<ContentDetector>& detectors, std::string_view source,
                                  std::string_view text) {
    if (passes_quick_exit(detectors, text)) {
        // The example flag is the one field a full scan fills without any finding, so it is set
        // here too.
        SafeGuardResult result;
        result.example_name = is_example_name(guard_basename(normalize_guard_path(source)));
        return result;
    }
    return scan_every_line(detectors, source, text);
}

SafeGuardResult scan_content(const DetectorSet&, std::string_view source, std::string_view text) {
    return scan_content_with(content_detectors(), source, text);
}

SafeGuardResult scan_safeguard(const SafeGuardSettings& settings, std::string_view source, std::string_view text) {
    SafeGuardResult result;
    if (!settings.enabled) return result;
    const DetectorSet set = build_detector_set(settings);
    // Runs before the content scan, so path ids and reasons come first in the merged lists.
    check_path(set, source, result);
    SafeGuardResult content = scan_content(set, source, text);
    result.content_flagged = content.content_flagged;
    for (const std::string& id : content.detector_ids)
        add_unique(result.detector_ids, id);
    for (const std::string& r : content.reasons)
        add_unique(result.reasons, r);
    // check_path adds no findings, so nothing is lost by replacing the list.
    result.findings = std::move(content.findings);
    result.unlisted_blocking = content.unlisted_blocking;
    result.first_unlisted_blocking = std::move(content.first_unlisted_blocking);
    return result;
}

namespace {

using Blocking = std::vector<SafeGuardFinding>;

// The findings a review lists: the blocking ones, or, when the list filled
// up with others first (a lockfile's hashes, say), the first blocking one
// past it, which says why.
Blocking blocking_findings(SafeGuardResult&& result) {
    Blocking out;
    for (SafeGuardFinding& f : result.findings) {
        if (f.blocking == 1) out.push_back(std::move(f));
    }
    if (out.empty() && result.first_unlisted_blocking) out.push_back(std::move(*result.first_unlisted_blocking));
    return out;
}

std::vector<std::size_t> line_starts(std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
        starts.push_back(i + 1);
    return starts;
}

// Terminal text as recorded, then as the screen shows it: a value that
// colours or overwrites cut apart is whole there. A finding of the screen
// is placed where its value starts in the recorded line, and is added
// unless the recorded text gave the same.
Blocking review_terminal(const SafeGuardSettings& settings, std::string_view text) {
    SafeGuardResult recorded = scan_safeguard(settings, kTerminalSource, text);
    if (!differs_on_screen(text)) return blocking_findings(std::move(recorded));
    const std::vector<SafeGuardFinding> all = recorded.findings;
    Blocking out = blocking_findings(std::move(recorded));
    Blocking shown = blocking_findings(scan_safeguard(settings, kTerminalSource, screen_changes(text)));
    if (shown.empty()) return out;
    const std::vector<std::size_t> lines = line_starts(text);
    std::vector<std::size_t> origin;
    for (SafeGuardFinding& f : shown) {
        if (f.line && f.column && *f.line >= 1 && *f.line <= lines.size()) {
            const std::size_t begin = lines[*f.line - 1];
            std::string_view line = text.substr(begin, text.find('\n', begin) - begin);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            screen_line(line, &origin);
            if (*f.column - 1 < origin.size()) f.column = origin[*f.column - 1] + 1;
        }
        const bool same = std::any_of(all.begin(), all.end(), [&](const SafeGuardFinding& g) {
            return g.detector == f.detector && g.line == f.line && g.column == f.column;
        });
        if (!same) out.push_back(std::move(f));
    }
    return out;
}

bool load_review_settings(const AppDataPaths& data, const platform::FileSystem& files, SafeGuardSettings& settings) {
    try {
        if (!load_safeguard_settings(files, data.safeguard_settings_file, settings)) settings.enabled = true;
    } catch (...) {
        settings.enabled = true;
    }
    return settings.enabled;
}

}  // namespace

bool review_text(const AppDataPaths& data, const platform::FileSystem& files, std::string_view text, JsonValue& out) {
    return review_text(data, files, text, {}, out);
}

bool review_text(const AppDataPaths& data, const platform::FileSystem& files, std::string_view text,
                 const std::vector<ReviewContext>& contexts, JsonValue& out) {
    if (text.empty()) return false;
    SafeGuardSettings settings;
    if (!load_review_settings(data, files, settings)) return false;
    Blocking found = review_terminal(settings, text);
    for (const ReviewContext& c : contexts) {
        std::string joined = c.before;
        joined.append(c.text);
        Blocking whole = review_terminal(settings, joined);
        if (whole.empty()) continue;
        // What either part gives alone is not the split's doing (and the
        // piece's own findings are in the text's already).
        Blocking alone = review_terminal(settings, c.text);
        if (!c.before_counts) {
            Blocking before = review_terminal(settings, c.before);
            alone.insert(alone.end(), std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
        }
        for (SafeGuardFinding& f : whole) {
            const bool own = std::any_of(alone.begin(), alone.end(), [&](const SafeGuardFinding& g) {
                return g.detector == f.detector && g.fingerprint == f.fingerprint;
            });
            const bool listed = std::any_of(found.begin(), found.end(), [&](const SafeGuardFinding& g) {
                return g.detector == f.detector && g.preview == f.preview;
            });
            if (!own && !listed) found.push_back(std::move(f));
        }
    }
    out = JsonValue::array();
    for (const SafeGuardFinding& f : found) {
        JsonValue item = JsonValue::object();
        item.set("detector") = f.detector;
        item.set("preview") = f.preview;
        out.push(std::move(item));
    }
    return !found.empty();
}

}  // namespace tarvikapp
