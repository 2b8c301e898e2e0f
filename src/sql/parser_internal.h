// The parser's cursor and its per-construct parsing steps, shared by the parser's source files
// (core and database statements, expressions, data statements, table statements). Not for use
// outside src/sql.
//
// A Parser is used by one thread for one statement and then discarded.

#ifndef KELVANE_SQL_PARSER_INTERNAL_H_
#define KELVANE_SQL_PARSER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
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

// Whether `text` equals `upper` (an upper-case word) without regard to ASCII letter case.
bool EqualsWord(std::string_view text, std::string_view upper);

// A name of the select list or a column list: folded to lower case unless written in quotes.
std::string FoldedName(const Token& token);

// Whether `name` can name a directory of its own: not empty, "." or "..", and without "/". Names
// of databases and tables are their directories' names.
bool IsDirectoryName(std::string_view name);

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
  // How names in an expression are taken: as written (WHERE, SET, ON), or folded to lower case
  // (the select list and the clauses that name its columns).
  enum class Names { kAsWritten, kFolded };

  // Moves the window one token on; past the list both tokens become the end token.
  void NextToken();
  // Advances onto peek_ when it has `type`; otherwise moves nothing.
  bool ExpectPeek(TokenType type);
  bool CurIs(TokenType type) const { return cur_->type == type; }
  // Whether cur_ (or peek_) is an identifier spelled `upper` in any letter case.
  bool CurIsWord(std::string_view upper) const;
  bool PeekIsWord(std::string_view upper) const;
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

  // Table and index statements (cur_ on TABLE or INDEX), SHOW and DESCRIBE (cur_ on their
  // word); each ends the statement.
  Expected<Statement> ParseCreateTable();
  Expected<Statement> ParseDropTable();
  Expected<Statement> ParseAlterTable();
  Expected<Statement> ParseCreateIndex();
  Expected<Statement> ParseDropIndex();
  Expected<Statement> ParseShow();
  Expected<Statement> ParseDescribe();
  // The n of ALTER TABLE ... AUTO_INCREMENT = n, an integer, returned as the sequence it sets,
  // n - 1. Fails with "expected a number after AUTO_INCREMENT, got <literal>", "AUTO_INCREMENT
  // must be an integer, got <n>" or, when n - 1 is not a 64-bit integer, "AUTO_INCREMENT out of
  // range: <n>".
  Expected<std::int64_t> ParseNextAutoIncrement();
  // One column of CREATE TABLE or ADD COLUMN: name, type, flags.
  Expected<ColumnDefinition> ParseColumnDefinition();
  // "IF EXISTS" or "IF NOT EXISTS" (`with_not`), when cur_ is on IF; false when absent.
  Expected<bool> ParseIfExists(bool with_not);
  // A name that a table statement needs, as written; fails with "expected <what>, got <literal>".
  Expected<std::string> ParseName(std::string_view what);
  // An optional semicolon, then the end.
  Status ExpectStatementEnd();

  // Data statements advance first and then test cur_.
  Expected<Statement> ParseSelect();
  Expected<JoinClause> ParseJoin();
  Expected<Statement> ParseInsert();
  Expected<Statement> ParseUpdate();
  Expected<Statement> ParseDelete();
  // The rest of an UPDATE or DELETE: an optional "WHERE condition" stored in `where`, an
  // optional RETURNING list, an optional semicolon, and then nothing at all.
  Status ParseWhereToEnd(std::optional<Expression>& where, std::vector<SelectItem>& returning);
  // A single-word table name; fails with "expected <what>, got <literal>".
  Expected<Identifier> ParseTableName(std::string_view what);
  // An optional alias after a table name: "AS name", or a name that starts no clause; folded to
  // lower case. Empty when there is none.
  Expected<std::string> ParseTableAlias();

  // The select list (and RETURNING's): items separated by commas.
  Expected<std::vector<SelectItem>> ParseSelectItems();
  // Whether the tokens from cur_ on are a list of names in parentheses followed by FROM, which
  // the select list has always taken with either parenthesis missing.
  bool IsParenthesisedNameList() const;
  // ORDER BY's keys (cur_ after BY).
  Expected<std::vector<OrderItem>> ParseOrderItems();
  // Expressions separated by commas (GROUP BY's, with folded names).
  Expected<std::vector<Expression>> ParseExpressions(Names names);

  // An expression: OR binds weaker than AND, then NOT, IS, the comparisons, IN, BETWEEN and
  // LIKE, ||, + and -, * / and %, and the prefix - and +. Stops, leaving cur_ in place, at the
  // first token that cannot continue it (a second comparison operator included).
  Expected<Expression> ParseExpression(Names names = Names::kAsWritten);
  // One operand: a literal, a name, a function call.
  Expected<Expression> ParseOperand(Names names);
  Expected<Expression> ParseNumber(bool negative);
  Expected<Expression> ParseTypedLiteralOrName(Names names);
  Expected<Expression> ParseFunctionCall(Names names);
  // The items of IN's list, cur_ on the opening parenthesis.
  Expected<std::vector<Expression>> ParseInList(Names names);
  // One or more expressions separated by commas, into *out; last_depth_ becomes the deepest.
  Status ParseExpressionList(Names names, std::vector<Expression>* out);
  Expected<std::vector<Identifier>> ParseIdentifierList();
  Expected<Identifier> ParseQualifiedIdentifier();
  // A row of VALUES, cur_ on its opening parenthesis (the closing one may be left out).
  Expected<std::vector<Expression>> ParseExpressionList();

  std::vector<Token> tokens_;
  std::size_t cur_pos_ = 0;  // Index of the next token to load into peek_.
  // The window: tokens of tokens_, or end_ once the list has run out.
  const Token end_;  // Type kEof at line 0, column 0.
  const Token* cur_ = &end_;
  const Token* peek_ = &end_;
  int nesting_ = 0;  // Open parentheses, function calls and IN lists around the current point.
  std::size_t parameters_ = 0;  // `?` placeholders seen so far.
  // The depth of the last expression (or list of them) parsed on its own, for the bound on the
  // depth of the expression around it.
  int last_depth_ = 0;
};

}  // namespace kelvane::sql::internal

#endif  // KELVANE_SQL_PARSER_INTERNAL_H_
