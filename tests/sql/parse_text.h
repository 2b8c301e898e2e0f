// Test helper: tokenizes and parses one statement, as the statement engine does.

#ifndef KELVANE_TESTS_SQL_PARSE_TEXT_H_
#define KELVANE_TESTS_SQL_PARSE_TEXT_H_

#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sql/ast.h"
#include "sql/lexer.h"
#include "sql/parser.h"

namespace kelvane::sql {

// The parsed statement, or the parser's error as it is. A lexer error is prefixed with
// "lexer error: " so that it cannot pass for a parse error.
inline Expected<Statement> ParseText(std::string_view text) {
  Expected<std::vector<Token>> tokens = Tokenize(text);
  if (!tokens) return Fail(std::move(tokens).error().Wrap("lexer error: "));
  return Parse(std::move(*tokens));
}

}  // namespace kelvane::sql

#endif  // KELVANE_TESTS_SQL_PARSE_TEXT_H_
