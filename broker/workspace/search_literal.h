// The literal text that every match of a regular expression must contain,
// so that the in-process search can skip lines (and whole stretches of a
// file) without it, as ripgrep does, and run the matcher only on the rest.
#pragma once

#include <string>
#include <string_view>

namespace tarvikapp {

// The longest run of literal bytes that every match of the ECMAScript
// `pattern` contains, unchanged in case; empty when none can be told. The
// reading is conservative: only plain characters and escaped punctuation
// at the top level count; groups, classes, '.', escapes such as \d or \b
// and anchors end a run; a quantifier that allows zero repetitions takes
// its character out of the run; a top-level '|', an inline option ("(?i)",
// "(?x)", comments), quoting (\Q...\E) and escapes that take arguments
// (\k<name>, \x{..}, \p{..}, back-references, octal) give no literal at all.
std::string required_literal(std::string_view pattern);

}  // namespace tarvikapp
