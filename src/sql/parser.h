// The parser: turns the tokens of one statement into its syntax tree.
//
// A hand-written recursive-descent parser over a window of two tokens. It checks only the shape
// of a statement (and the text of DATE, TIME and EMAIL literals); names are resolved later by the
// planner. One statement is parsed per call: what follows a complete database statement (after an
// optional semicolon) is ignored, while anything left after a complete SELECT, INSERT, UPDATE or
// DELETE is refused ("unexpected token after end of statement: <literal>"), since a stray word
// there would otherwise silently drop part of the statement (a condition, a second row, a second
// statement).
//
// Thread-safety: Parse keeps no state between calls and may run on any number of threads.

#ifndef KELVANE_SQL_PARSER_H_
#define KELVANE_SQL_PARSER_H_

#include <vector>

#include "base/error.h"
#include "sql/ast.h"
#include "sql/token.h"

namespace kelvane::sql {

// How deeply parenthesised conditions may nest; one level more is a parse error.
inline constexpr int kMaxExpressionNesting = 1000;

// Parses one statement from `tokens`, the list as Tokenize returns it (no final end token). The
// returned tree is owned by the caller. Fails with the message of the first error, naming the
// literal of the offending token (an empty literal when the statement ended early); a statement
// that starts with no statement keyword fails with
// "unexpected token N, expected a valid SQL statement (SELECT, INSERT, UPDATE, DELETE, CREATE,
// DROP, ALTER, USE)", N being the first token's type number (1 for an empty list).
Expected<Statement> Parse(std::vector<Token> tokens);

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_PARSER_H_
