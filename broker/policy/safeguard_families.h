// The credential families of the content review beyond the detector table:
// provider tokens of published formats, private key blocks of every label,
// URLs with a password, authorization headers, user:password arguments and
// secrets assigned to names that carry a provider's name.
//
// Each family is a list of rows, and each row is anchored on a keyword: the
// prefix of a token, or the word a shape cannot be without. One keyword
// pass over a line names the rows to try, and each row then reads a bounded
// stretch at its keyword (the runs it reads are remembered per line, so a
// line of one keyword repeated is still read a fixed number of times).
// Precision comes from what the providers publish: exact prefixes, lengths
// and alphabets, checksums where there is one, a minimum entropy for the
// random part, and placeholder rules.
//
// Detector ids are "content." followed by the family: the provider and
// what it issues (content.gitlab_token, content.stripe_key, ...) or the
// shape (content.private_key_block, content.url_password, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "broker/policy/safeguard_keywords.h"
#include "broker/policy/safeguard_result.h"

namespace tarvikapp {

struct FamilyFinding {
    const char* detector;
    DetectorKind kind;
    std::size_t position;  // of the value in the line
    std::size_t length;
};

// The family findings of one line: families in their fixed order, each
// family's findings left to right; a value found twice by one family is
// reported once. Values that are placeholders are left to the caller.
void find_family_credentials(std::string_view line, std::vector<FamilyFinding>& out);

// The same with nothing remembered from one keyword's reading to the next:
// each reads the line afresh. What the shared runs must not change.
void find_family_credentials_unshared(std::string_view line, std::vector<FamilyFinding>& out);

// A keyword of a family met in a text: its row, and where it starts.
struct FamilyKeyword {
    std::uint32_t row;
    std::size_t position;
};

// The keywords of the rows, by row: for a keyword pass that serves more
// than the families. No keyword holds a line break, so each lies within
// one line.
std::vector<KeywordSet::Keyword> family_keywords();

// The same findings as above, from the keywords of family_keywords() that
// such a pass met in the line, by position (`offset`: where the line
// starts in the text that pass read).
void find_family_credentials(std::string_view line, std::span<const FamilyKeyword> met, std::size_t offset,
                             std::vector<FamilyFinding>& out);

// The same findings, from the family keywords of one line given one at a
// time, by position, as a pass that looks for more than these keywords
// meets them: met(row, position in the line) for each, then finish.
class FamilyKeywordReader {
public:
    explicit FamilyKeywordReader(std::string_view line);
    ~FamilyKeywordReader();
    FamilyKeywordReader(const FamilyKeywordReader&) = delete;
    FamilyKeywordReader& operator=(const FamilyKeywordReader&) = delete;
    void met(std::uint32_t row, std::size_t position);
    void finish(std::vector<FamilyFinding>& out);

    struct State;  // also what the other forms above read a line with

private:
    std::unique_ptr<State> state_;
};

// Whether some line of `text` may hold a family finding: false only when
// no keyword of any family occurs in it.
bool may_hold_family_credential(std::string_view text);

// Every family detector id, in the families' order.
std::vector<std::string_view> family_detector_ids();

}  // namespace tarvikapp
