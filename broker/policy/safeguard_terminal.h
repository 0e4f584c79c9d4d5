// What the content review adds for terminal text: the text as the screen
// shows it, the prefixes that tools print before a line's own text, and
// private key blocks that reach the review only in pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvikapp {

// The source name of every terminal review.
inline constexpr std::string_view kTerminalSource = "terminal-transcript";

// Where a terminal line's own text starts, after what grep -n, a diff or a
// shell put before it: a path-and-line prefix ("app/settings.py:12:",
// also with a column, or the line number alone), then one diff marker
// ('+' or '-'), then "export ". 0 when there is none.
std::size_t terminal_line_start(std::string_view line);

// A line as a terminal screen shows it: escape sequences (CSI, with the
// colours of SGR; OSC and the other string sequences; two-byte and
// intermediate forms) are taken out, and a carriage return or backspace
// moves the cursor, so later characters overwrite earlier ones. `origin`,
// when given, receives for each byte shown its offset in `line`.
std::string screen_line(std::string_view line, std::vector<std::size_t>* origin = nullptr);
// Whether the screen shows some line of `text` differently from its bytes.
bool differs_on_screen(std::string_view text);
// What the screen shows of the lines that it shows differently, each in
// its line's place; every other line, and lines longer than
// kScreenLineLimit (reviewed as recorded only, so that a hostile line
// costs one review), is left empty. Lines keep their numbers.
std::string screen_changes(std::string_view text);
inline constexpr std::size_t kScreenLineLimit = 65536;

// Pieces of a private key block that must block without the block's
// opening boundary line: its closing boundary line (any label), a first
// body line in one of the published key encodings, and a run of three
// body lines of the armour's widths. Lines of a block whose opening is in
// the same text are left to the opening's detectors.
class KeyFragments {
public:
    // The value to report on `line` (position, length), if any. `start`:
    // terminal_line_start(line); `opens`: whether the line holds
    // "-----BEGIN ".
    std::optional<std::pair<std::size_t, std::size_t>> next_line(std::string_view line, std::size_t start, bool opens);

private:
    enum class State { outside, in_block, reported };
    State state_ = State::outside;
    int run_ = 0;  // body-shaped lines in a row
};
// Whether some line of `text` may give a KeyFragments value.
bool may_hold_key_fragment(std::string_view text);

// Follows armoured blocks ("-----BEGIN label-----" to "-----END
// label-----") through terminal output: given the opening boundary line of
// a block still open before `text` (empty: none), the one still open after
// it. A block is open only while its lines look like a block's body.
std::string armoured_block_open_after(std::string_view text, std::string open);
// Whether such an opening line opens a private key block.
bool is_private_key_opening(std::string_view opening);

}  // namespace tarvikapp
