// The parser: turns the tokens of one statement into its syntax tree.
//
// A hand-written recursive-descent parser over a window of two tokens; expressions are parsed by
// operator precedence with explicit stacks, so that parentheses nest without using the thread's
// stack. It checks only the shape of a statement (and the text of DATE, TIME and EMAIL literals);
// names are resolved later by the planner. One statement is parsed per call: what follows a
// complete USE (after an optional semicolon) is ignored, while anything left after any other
// complete statement is refused ("unexpected token after end of statement: <literal>"), since a
// stray word there would otherwise silently drop part of the statement (a condition, a second
// row, a second statement) or change its target.
//
// The words of clauses and operators that came after the first statement kinds (ORDER, BY,
// GROUP, HAVING, LIMIT, OFFSET, AS, DISTINCT, NOT, IN, IS, NULL, BETWEEN, LIKE, RETURNING, TABLE,
// INDEX, SHOW, DESCRIBE, ...) are not reserved: they are recognised by their place in a
// statement, and elsewhere remain names, as they always were.
//
// Thread-safety: Parse keeps no state between calls and may run on any number of threads.

#ifndef KELVANE_SQL_PARSER_H_
#define KELVANE_SQL_PARSER_H_

#include <vector>

#include "base/error.h"
#include "sql/ast.h"
#include "sql/token.h"

namespace kelvane::sql {

// How deeply parenthesised expressions (and function calls and IN lists) may nest; one level
// more is a parse error.
inline constexpr int kMaxExpressionNesting = 1000;

// Parses one statement from `tokens`, the list as Tokenize returns it (no final end token). The
// returned tree is owned by the caller. Fails with the message of the first error, naming the
// literal of the offending token (an empty literal when the statement ended early); a statement
// that starts with no statement keyword fails with
// "unexpected token N, expected a valid SQL statement (SELECT, INSERT, UPDATE, DELETE, CREATE,
// DROP, ALTER, USE)", N being the first token's type number (1 for an empty list).
Expected<Statement> Parse(std::vector<Token> tokens);

// The literal that a string or number token stands for where Parse reads it as an operand: the
// same literal, or the same "invalid number: <text>" error. Other tokens fail.
Expected<Literal> LiteralOfToken(const Token& token);

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_PARSER_H_
