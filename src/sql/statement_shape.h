// Statement shapes: a data statement with its literals taken out, so that statements that differ
// only in their values (the same point select for another id, the same insert of another row)
// can share one parsed form.
//
// The shape of a SELECT, INSERT, UPDATE or DELETE keeps every token but its string and number
// literals, which become placeholders; the literals are put back into the parsed shape by
// binding (see sql/parameters.h). A literal stays part of the shape where the parser reads it
// otherwise than as an operand of its own: after a minus sign (a negative number is one
// literal), after DATE, TIME or EMAIL, and as the alias after AS.
//
// Stateless functions; safe from any thread.

#ifndef KELVANE_SQL_STATEMENT_SHAPE_H_
#define KELVANE_SQL_STATEMENT_SHAPE_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sql/token.h"

namespace kelvane::sql {

struct StatementShape {
  // Equal for two token lists exactly when they differ only in the text of the literals taken
  // out (a string for a string, a number for a number).
  std::string key;
  // The positions of the literals taken out, in order.
  std::vector<std::size_t> literals;
};

// The shape of `tokens` (as Tokenize returns them), or nullopt when they are not a data
// statement, hold a `?` of their own, or have no literal to take out.
std::optional<StatementShape> ShapeOf(std::span<const Token> tokens);

// `tokens` with the literals of `shape` replaced by `?` placeholders: what Parse reads as the
// shape.
std::vector<Token> ShapeTokens(std::span<const Token> tokens, const StatementShape& shape);

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_STATEMENT_SHAPE_H_
