// The parser's cursor and its per-construct parsing steps, shared by the parser's source files
// (core and database statements, expressions, data statements). Not for use outside src/sql.
//
// A Parser is used by one thread for one statement and then discarded.

#ifndef KELVANE_SQL_PARSER_INTERNAL_H_
#define KELVANE_SQL_PARSER_INTERNAL_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/ast.h"
#include "sql/token.h"

namespace kelvane::sql::internal {

// `text` with ASCII letters in lower case.
std::string ToLower(std::string_view text);

// IDENTIFIER, or one of the keywords DATE, TIME, EMAIL that may also name a column.
bool IsNameToken(TokenType type);

// DATE, TIME or EMAIL.
bool IsTypedLiteralKeyword(TokenType type);

// JOIN, INNER, LEFT, RIGHT or FULL (OUTER alone starts no join).
bool IsJoinKeyword(TokenType type);

// Every step starts with cur_ on the first token of its construct and returns with cur_ on the
// first token after it, unless its comment says otherwise.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens);

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Expected<Statement> Parse();

 private:
  // Moves the window one token on; past the list both tokens become the end token.
  void NextToken();
  // Advances onto peek_ when it has `type`; otherwise moves nothing.
  bool ExpectPeek(TokenType type);
  bool CurIs(TokenType type) const { return cur_->type == type; }
  void SkipSemicolon();
  // Fails when a token is left after a complete statement.
  Status ExpectEnd() const;

  // Database statements look ahead with ExpectPeek and leave cur_ on their last token.
  Expected<Statement> ParseCreate();
  Expected<Statement> ParseDrop();
  Expected<Statement> ParseUse();
  Expected<Statement> ParseAlter();
  // With cur_ on the last word of CREATE, DROP or ALTER DATABASE: an optional semicolon, and
  // then nothing at all ("unexpected token after end of statement: <literal>").
  Status ExpectDatabaseStatementEnd();
  // After CREATE, DROP or ALTER: "DATABASE name"; `keyword` names the statement in the message.
  Expected<std::string> ParseDatabaseName(std::string_view keyword);

  // Data statements advance first and then test cur_.
  Expected<Statement> ParseSelect();
  Expected<JoinClause> ParseJoin();
  Expected<Statement> ParseInsert();
  Expected<Statement> ParseUpdate();
  Expected<Statement> ParseDelete();
  // The rest of an UPDATE or DELETE: an optional "WHERE condition" stored in `where`, an
  // optional semicolon, and then nothing at all.
  Status ParseWhereToEnd(std::optional<Expression>& where);
  // A single-word table name; fails with "expected <what>, got <literal>".
  Expected<Identifier> ParseTableName(std::string_view what);

  // Conditions: OR binds weaker than AND, both group from the left.
  Expected<Expression> ParseExpression();
  Expected<Expression> ParseOrExpression();
  Expected<Expression> ParseAndExpression();
  Expected<Expression> ParseComparisonExpression();
  Expected<Expression> ParseGroup();
  [[gnu::noinline]] Expected<Expression> ParseComparisonOfAtoms();
  // Reads "<op> <operand>" after `left` and folds both into a LogicalExpression held in `left`,
  // or replaces `left` with the operand's error.
  [[gnu::noinline]] void ContinueLogical(Expected<Expression>& left,
                                         Expected<Expression> (Parser::*operand)());
  [[gnu::noinline]] static void FoldLogical(Expression& left, std::string&& op, Expression&& right);
  Expected<Expression> ParseAtom();
  Expected<Expression> ParseNumber();
  Expected<Expression> ParseTypedLiteralOrName();
  Expected<std::vector<Identifier>> ParseIdentifierList();
  Expected<Identifier> ParseQualifiedIdentifier();
  Expected<std::vector<Expression>> ParseExpressionList();

  std::vector<Token> tokens_;
  std::size_t cur_pos_ = 0;  // Index of the next token to load into peek_.
  // The window: tokens of tokens_, or end_ once the list has run out.
  const Token end_;  // Type kEof at line 0, column 0.
  const Token* cur_ = &end_;
  const Token* peek_ = &end_;
  int nesting_ = 0;  // Open parentheses around the condition being parsed.
};

}  // namespace kelvane::sql::internal

#endif  // KELVANE_SQL_PARSER_INTERNAL_H_
