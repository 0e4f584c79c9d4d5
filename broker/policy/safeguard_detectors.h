// The regular-expression detectors of the Safe Guard content review and the
// machinery that keeps them fast and bounded on any input.
//
// Every expression is compiled once per process. Before an expression runs
// on a line, a literal prefilter checks for text that any match must
// contain (a provider prefix, "://", an '=' or ':'), so ordinary lines never
// reach the engine. The detectors whose backtracking could grow with the
// square of a long line (connection strings, bearer tokens, both
// hard-coded-credential forms) run only at the few start positions where a
// match can begin, found by a linear scan; the engine confirms each match
// there. Results are those of running the expression over the whole line
// with iterator semantics. Should the engine still give up (its complexity
// limit, memory), the search reports it and the caller treats the line as
// unreviewed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// A line as the prefilters see it: one pass over its bytes notes which of
// the literal texts that matches need it contains.
class LineView {
public:
    enum Feature : std::uint32_t {
        kQuote = 1u << 0,           // " ' or `
        kAssignment = 1u << 1,      // = or :
        kColon = 1u << 2,           // :
        kTwoDots = 1u << 3,         // at least two '.'
        kUrlWithAt = 1u << 4,       // "://" and later an '@'
        kPemBoundary = 1u << 5,     // "-----BEGIN "
        kProviderPrefix = 1u << 6,  // sk-  sk_  xox?-  AIza  gh[pousr]_
        kAwsKeyId = 1u << 7,        // AKIA  ASIA
        kAwsSecretName = 1u << 8,   // secret_access_key, any case
        kAwsSessionName = 1u << 9,  // session_token, any case
    };
    explicit LineView(std::string_view line);
    std::string_view text() const { return line_; }
    bool has(std::uint32_t features) const { return (features_ & features) == features; }

private:
    std::string_view line_;
    std::uint32_t features_ = 0;
};

// The next position at or after `from` where a match may start, or npos.
// It must never skip a position where a match starts.
using CandidateFinder = std::size_t (*)(std::string_view line, std::size_t from);

// A compiled ECMAScript expression ("\s" means the six ASCII white-space
// bytes), optionally case-insensitive.
class LineExpression {
public:
    LineExpression(std::string_view pattern, bool case_insensitive);
    ~LineExpression();
    LineExpression(LineExpression&&) noexcept;
    LineExpression& operator=(LineExpression&&) noexcept;

    // Every match in `line`, left to right, each search resuming where the
    // previous match ended. With a finder, the engine runs anchored at its
    // candidates only. False when the engine gave up; `out` then holds the
    // matches found before.
    bool find_all(std::string_view line, CandidateFinder finder, std::vector<PatternMatch>& out) const;
    // Whether the whole of `text` matches.
    bool matches_whole(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

struct ContentDetector {
    const char* id;
    std::int32_t kind;
    const LineExpression* expression;
    bool (*prefilter)(const LineView& line);  // false: no match possible
    CandidateFinder finder;                   // nullptr: plain search
};

// The seven detectors, in the order they run on each line.
const std::vector<ContentDetector>& content_detectors();

// The two hard-coded-credential forms (name in group 1, assigned text in
// group 2), with their prefilters and finders.
const ContentDetector& assignment_pattern();
const ContentDetector& keyed_member_pattern();

// The name (group 1) of the hard-coded-credential match that starts at
// `start`, a candidate of either form's finder. The first match of either
// form runs to the end of its line and is the only one, so a candidate
// whose name is no credential name ends the search without the engine.
std::string_view hardcoded_name_at(std::string_view line, std::size_t start);

// Whether `s` is a UUID of versions 1 to 5 (any letter case).
bool matches_uuid(std::string_view s);

}  // namespace tarvikapp
