// The detectors of the Safe Guard content review, as one table, and the
// machinery that keeps them fast and bounded on any input.
//
// Each row says what a detector reports (id, kind), how it matches (an
// expression and its letter-case rule, compiled once per process), which
// line features every match contains, and where a match can start. The
// features are noted in one keyword pass and one byte pass over a line
// (LineView); a line without them never reaches the engine, and a whole text without the features of
// any row skips the review (passes_quick_exit). Where backtracking could
// grow with the square of a long line (connection strings, bearer tokens,
// both hard-coded-credential forms), a candidate finder names the few
// start positions where a match can begin, in one forward scan, and the
// engine runs anchored there only. Results are those of running the
// expression over the whole line with iterator semantics. Should the
// engine still give up (its complexity limit, memory), the search reports
// it and the caller treats the line as unreviewed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "broker/policy/safeguard_keywords.h"
#include "broker/policy/safeguard_result.h"

namespace tarvikapp {

// One match: the whole match and the first two capture groups (a group
// that did not take part has matched = false).
struct PatternMatch {
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool matched = false;
    };
    Span whole, group1, group2;
};

// The features of a line that are words ("-----BEGIN ", a provider's
// prefix, a credential name's ending, "://"), found by one keyword pass:
// over the line alone, or over many lines at once.
//
// What a word adds: its feature, or with feature 0 ("://") where the first
// one starts.
struct LineWord {
    std::uint32_t feature = 0;
    bool then_dash = false;  // counts only with one byte and a '-' after it
};
struct LineWords {
    std::uint32_t features = 0;
    std::size_t first_url = std::string_view::npos;  // where the first "://" starts
    // What `word`, met at `position` of `line`, adds (here, so that a pass
    // that meets a word every few bytes makes no call for it).
    void add(const LineWord& word, std::size_t position, std::string_view line) {
        if (word.feature == 0) {
            first_url = std::min(first_url, position);
        } else if (!word.then_dash || (position + 4 < line.size() && line[position + 4] == '-')) {
            features |= word.feature;
        }
    }
    // The same for keyword `index` of line_word_keywords().
    void add(std::size_t index, std::size_t position, std::string_view line);
};
std::span<const KeywordSet::Keyword> line_word_keywords();
std::span<const LineWord> line_word_rows();  // by index of line_word_keywords()
LineWords line_words(std::string_view line);

// A line as the prefilters see it: which of the literal texts that matches
// need it contains. Every feature is a text found inside the line, so a
// text holds every feature of each of its lines.
class LineView {
public:
    enum Feature : std::uint32_t {
        kQuote = 1u << 0,            // " ' or `
        kAssignment = 1u << 1,       // = or :
        kColon = 1u << 2,            // :
        kTwoDots = 1u << 3,          // at least two '.'
        kUrlWithAt = 1u << 4,        // "://" and later an '@'
        kPemBoundary = 1u << 5,      // "-----BEGIN "
        kProviderPrefix = 1u << 6,   // sk-  sk_  xox?-  AIza  gh[pousr]_
        kAwsKeyId = 1u << 7,         // AKIA  ASIA
        kAwsSecretName = 1u << 8,    // secret_access_key, any case
        kAwsSessionName = 1u << 9,   // session_token, any case
        kCredentialWord = 1u << 10,  // an ending of a credential name (token, secret, passw, ...key), any case
    };
    explicit LineView(std::string_view line) : LineView(line, line_words(line)) {}
    // With the line's words found already.
    LineView(std::string_view line, const LineWords& words);
    // Stops reading as soon as the features met include all of one of
    // `stop_sets`: for a yes-or-no question about a whole text, most of
    // which is then never read. features() holds at least that set, and
    // last_break() is unknown.
    LineView(std::string_view line, std::span<const std::uint32_t> stop_sets);
    std::string_view text() const { return line_; }
    bool has(std::uint32_t features) const { return (features_ & features) == features; }
    std::uint32_t features() const { return features_; }
    // The last carriage return or line feed, or npos.
    std::size_t last_break() const { return last_break_; }

private:
    std::string_view line_;
    std::uint32_t features_ = 0;
    std::size_t last_break_ = std::string_view::npos;
};

// The next position at or after `from` where a match may start, or npos.
// It must never skip a position where a match starts, and a search calls it
// a fixed number of times per match, so it must cost no more than one scan
// of the line from `from`.
using CandidateFinder = std::size_t (*)(const LineView& line, std::size_t from);

enum class LetterCase { sensitive, insensitive };

// A compiled ECMAScript expression ("\s" means the six ASCII white-space
// bytes).
class LineExpression {
public:
    LineExpression(std::string_view pattern, LetterCase letter_case);
    ~LineExpression();
    LineExpression(LineExpression&&) noexcept;
    LineExpression& operator=(LineExpression&&) noexcept;

    // Every match in the line, left to right, each search resuming where
    // the previous match ended. With a finder, the engine runs anchored at
    // its candidates only. False when the engine gave up; `out` then holds
    // the matches found before.
    bool find_all(const LineView& line, CandidateFinder finder, std::vector<PatternMatch>& out) const;
    bool find_all(std::string_view line, CandidateFinder finder, std::vector<PatternMatch>& out) const {
        return find_all(LineView(line), finder, out);
    }
    // Whether the whole of `text` matches.
    bool matches_whole(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

// What a detector's match yields.
enum class DetectorRole {
    value,      // group 1 (else the whole match) is a secret; blocks
    literal,    // no expression: each quoted literal of the line is weighed; reported, never blocks
    hardcoded,  // group 1 a name, group 2 the assigned text; only credential names count; blocks
};

struct ContentDetector {
    const char* id;
    DetectorKind kind;
    DetectorRole role;
    const LineExpression* expression;  // nullptr for the literal role
    std::uint32_t features;            // LineView features every match of the expression contains
    CandidateFinder finder;            // nullptr: plain search
};

// The features a line needs before this detector can report anything: a
// hard-coded credential also needs a credential name.
inline std::uint32_t finding_features(const ContentDetector& d) {
    return d.features | (d.role == DetectorRole::hardcoded ? LineView::kCredentialWord : 0u);
}

// The detector table, compiled, in the order the detectors run on each line.
const std::vector<ContentDetector>& content_detectors();

// The name (group 1) of the hard-coded-credential match that starts at
// `start`, a candidate of either form's finder. The first match of either
// form runs to the end of its line and is the only one, so a candidate
// whose name is no credential name ends the search without the engine.
std::string_view hardcoded_name_at(std::string_view line, std::size_t start);

// Whether `s` is a UUID of versions 1 to 5 (any letter case).
bool matches_uuid(std::string_view s);

}  // namespace tarvikapp
