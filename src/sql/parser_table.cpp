// Table and index statements, SHOW and DESCRIBE.

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "sql/parser_internal.h"

namespace kelvane::sql::internal {

namespace {

// A column type as users write it, and the type it is.
struct TypeSpelling {
  // Must be in upper case, since EqualsWord compares the token's text with an upper-case word.
  std::string_view word;
  std::string_view type;
};

// DATE, TIME and EMAIL are absent because they arrive as keyword tokens of their own, which
// ParseColumnDefinition handles before it searches here. Keep the words distinct and the array
// size equal to the number of rows: a larger size would add entries with an empty word and type.
constexpr std::array<TypeSpelling, 20> kTypeSpellings = {{
    {"INT", "INT"},     {"INTEGER", "INT"},  {"BIGINT", "INT"},   {"SMALLINT", "INT"},
    {"INT2", "INT"},    {"INT4", "INT"},     {"INT8", "INT"},     {"FLOAT", "FLOAT"},
    {"REAL", "FLOAT"},  {"DOUBLE", "FLOAT"}, {"FLOAT4", "FLOAT"}, {"FLOAT8", "FLOAT"},
    {"TEXT", "TEXT"},   {"VARCHAR", "TEXT"}, {"CHAR", "TEXT"},    {"CHARACTER", "TEXT"},
    {"STRING", "TEXT"}, {"BOOL", "BOOL"},    {"BOOLEAN", "BOOL"}, {"NVARCHAR", "TEXT"},
}};

}  // namespace

Status Parser::ExpectStatementEnd() {
  SkipSemicolon();
  return ExpectEnd();
}

// Takes identifiers only, so a table or index cannot be called DATE without quotes, although a
// column can (see IsNameToken). On failure cur_ stays on the offending token.
Expected<std::string> Parser::ParseName(std::string_view what) {
  if (!CurIs(TokenType::kIdentifier)) return Failf("expected {}, got {}", what, cur_->literal);
  // Copied before NextToken, after which cur_ is a different token.
  std::string name = cur_->literal;
  NextToken();
  return name;
}

// One word decides: once IF is taken, the rest of the phrase is required and there is no way back.
// DROP TABLE if therefore fails with "expected EXISTS" and does not drop a table called if.
Expected<bool> Parser::ParseIfExists(bool with_not) {
  if (!CurIsWord("IF")) return false;
  NextToken();
  if (with_not) {
    if (!CurIsWord("NOT")) return Failf("expected NOT after IF, got {}", cur_->literal);
    NextToken();
  }
  if (!CurIsWord("EXISTS")) return Failf("expected EXISTS, got {}", cur_->literal);
  NextToken();
  return true;
}

// Reads name, type, an optional size and then flags, and stops at the first token that is no flag.
// That token is left for the caller to judge: a comma or closing parenthesis in CREATE TABLE, the
// end of the statement in ALTER TABLE.
Expected<ColumnDefinition> Parser::ParseColumnDefinition() {
  ColumnDefinition column;
  if (!IsNameToken(cur_->type)) return Failf("expected column name, got {}", cur_->literal);
  column.name = cur_->literal;
  NextToken();

  // The type: one of the seven names, or a spelling other databases use for one of them.
  switch (cur_->type) {
    case TokenType::kDate:
      column.type = "DATE";
      break;
    case TokenType::kTime:
      column.type = "TIME";
      break;
    case TokenType::kEmail:
      column.type = "EMAIL";
      break;
    case TokenType::kIdentifier:
      // A quoted word never matches, so "INT" in quotes is an unknown type. Without a match
      // column.type stays empty, which the check after the switch turns into an error.
      for (const TypeSpelling& spelling : kTypeSpellings) {
        if (!cur_->quoted && EqualsWord(cur_->literal, spelling.word)) column.type = spelling.type;
      }
      break;
    default:
      break;
  }
  if (column.type.empty()) {
    // A token without text gives the message nothing to name as an unknown type, so the error says
    // what was expected.
    if (cur_->literal.empty()) return Failf("expected column type, got {}", cur_->literal);
    return Failf("unknown column type: {}", cur_->literal);
  }
  // Both words are noted before NextToken leaves the type, because the second word is accepted
  // only after its own first word. DOUBLE PRECISION passes, but in REAL PRECISION the second word
  // is left over, ends the flags and makes the caller fail.
  const bool double_word = CurIsWord("DOUBLE");
  const bool character_word = CurIsWord("CHARACTER");
  NextToken();
  if (double_word && CurIsWord("PRECISION")) NextToken();
  if (character_word && CurIsWord("VARYING")) NextToken();
  // A length or precision, as in VARCHAR(20) or DOUBLE(10, 2), says nothing to this system.
  if (CurIs(TokenType::kParenOpen)) {
    NextToken();
    // VARCHAR(20) takes 20, sees no comma and leaves the loop; DOUBLE(10, 2) takes 10 and the
    // comma, then 2 on the second turn. The size is accepted after any type, and its numbers are
    // dropped.
    for (int count = 0; count < 2; ++count) {
      if (!CurIs(TokenType::kNumber)) return Failf("expected a number, got {}", cur_->literal);
      NextToken();
      if (!CurIs(TokenType::kComma)) break;
      NextToken();
    }
    if (!CurIs(TokenType::kParenClose)) return Failf("expected ), got {}", cur_->literal);
    NextToken();
  }

  // Flags may come in any order and may repeat. Every branch that matches leaves cur_ on the last
  // word of its flag, so that the one NextToken at the bottom steps past it.
  while (true) {
    if (CurIsWord("PRIMARY")) {
      NextToken();
      if (!CurIsWord("KEY")) return Failf("expected KEY after PRIMARY, got {}", cur_->literal);
      // Sets this flag alone; not_null and unique are not implied here.
      column.primary_key = true;
    } else if (CurIsWord("UNIQUE")) {
      column.unique = true;
    } else if (CurIsWord("NOT")) {
      NextToken();
      if (!CurIsWord("NULL")) return Failf("expected NULL after NOT, got {}", cur_->literal);
      column.not_null = true;
    } else if (CurIsWord("NULL")) {
      // Said outright, the default: the column may lack a value.
    } else if (CurIsWord("AUTO_INCREMENT") || CurIsWord("AUTOINCREMENT")) {
      column.auto_increment = true;
    } else {
      break;
    }
    NextToken();
  }
  return column;
}

Expected<Statement> Parser::ParseCreateTable() {
  CreateTableStatement statement;
  NextToken();
  Expected<bool> if_not_exists = ParseIfExists(/*with_not=*/true);
  // Tests for a failed parse, not for a missing clause: an absent IF NOT EXISTS is a success
  // holding false, read with * below.
  if (!if_not_exists) return Fail(std::move(if_not_exists).error());
  statement.if_not_exists = *if_not_exists;
  Expected<std::string> name = ParseName("table name");
  if (!name) return Fail(std::move(name).error());
  // A quoted name may hold any character; a table's name is its directory's.
  if (!IsDirectoryName(*name)) return Failf("expected table name, got {}", *name);
  statement.name = std::move(*name);
  if (!CurIs(TokenType::kParenOpen)) {
    return Failf("expected ( after table name, got {}", cur_->literal);
  }
  NextToken();
  // A column is read before the closing parenthesis is looked for, so an empty list fails with
  // "expected column name", and so does a comma right before the parenthesis. Repeated column
  // names are not noticed here.
  while (true) {
    Expected<ColumnDefinition> column = ParseColumnDefinition();
    if (!column) return Fail(std::move(column).error());
    statement.columns.push_back(std::move(*column));
    if (CurIs(TokenType::kParenClose)) break;
    if (!CurIs(TokenType::kComma)) return Failf("expected , or ), got {}", cur_->literal);
    NextToken();
  }
  NextToken();
  if (Status end = ExpectStatementEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

Expected<Statement> Parser::ParseDropTable() {
  DropTableStatement statement;
  NextToken();
  Expected<bool> if_exists = ParseIfExists(/*with_not=*/false);
  if (!if_exists) return Fail(std::move(if_exists).error());
  statement.if_exists = *if_exists;
  Expected<std::string> name = ParseName("table name");
  if (!name) return Fail(std::move(name).error());
  statement.name = std::move(*name);
  if (Status end = ExpectStatementEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

// Takes one action per statement: whatever follows it must be the end, so ADD a INT, DROP b fails
// at the comma. The action field tells which of column, column_name, new_name and last_insert_id
// was filled.
Expected<Statement> Parser::ParseAlterTable() {
  AlterTableStatement statement;
  NextToken();
  Expected<std::string> name = ParseName("table name");
  if (!name) return Fail(std::move(name).error());
  statement.name = std::move(*name);
  if (CurIsWord("ADD")) {
    NextToken();
    // COLUMN is optional and is skipped whenever it comes first. ADD column INT thus takes INT as
    // the name and fails for want of a type; ADD COLUMN column INT adds a column called column.
    if (CurIsWord("COLUMN")) NextToken();
    Expected<ColumnDefinition> column = ParseColumnDefinition();
    if (!column) return Fail(std::move(column).error());
    statement.action = AlterTableStatement::Action::kAddColumn;
    statement.column = std::move(*column);
  } else if (CurIs(TokenType::kDrop)) {
    NextToken();
    if (CurIsWord("COLUMN")) NextToken();
    // The same test as in ParseColumnDefinition, so a column created as DATE, TIME or EMAIL can
    // also be dropped.
    if (!IsNameToken(cur_->type)) return Failf("expected column name, got {}", cur_->literal);
    statement.action = AlterTableStatement::Action::kDropColumn;
    statement.column_name = cur_->literal;
    NextToken();
  } else if (CurIs(TokenType::kRename)) {
    NextToken();
    if (!CurIs(TokenType::kTo)) return Failf("expected TO after RENAME, got {}", cur_->literal);
    NextToken();
    Expected<std::string> new_name = ParseName("new table name");
    if (!new_name) return Fail(std::move(new_name).error());
    if (!IsDirectoryName(*new_name)) return Failf("expected new table name, got {}", *new_name);
    statement.action = AlterTableStatement::Action::kRename;
    statement.new_name = std::move(*new_name);
  } else if (CurIsWord("AUTO_INCREMENT")) {
    NextToken();
    // The equals sign may be left out: AUTO_INCREMENT = 5 and AUTO_INCREMENT 5 both store 4 in
    // last_insert_id.
    if (CurIs(TokenType::kEquals)) NextToken();
    Expected<std::int64_t> last = ParseNextAutoIncrement();
    if (!last) return Fail(std::move(last).error());
    statement.action = AlterTableStatement::Action::kSetAutoIncrement;
    statement.last_insert_id = *last;
  } else {
    // The message predates AUTO_INCREMENT and is kept as it was.
    return Failf("expected ADD, DROP or RENAME after table name, got {}", cur_->literal);
  }
  if (Status end = ExpectStatementEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

// The sign is a token of its own, so the digits are read as an unsigned magnitude and the sign is
// applied at the end. 10 gives 9, 1 gives 0 and -5 gives -6.
Expected<std::int64_t> Parser::ParseNextAutoIncrement() {
  const bool negative = CurIs(TokenType::kMinus);
  if (negative) NextToken();
  if (!CurIs(TokenType::kNumber)) {
    return Failf("expected a number after AUTO_INCREMENT, got {}", cur_->literal);
  }
  // Kept for the messages, since the range check runs after NextToken has left the number.
  const std::string written = (negative ? "-" : "") + cur_->literal;
  std::uint64_t magnitude = 0;
  const char* const begin = cur_->literal.data();
  const char* const end = begin + cur_->literal.size();
  const auto [ptr, ec] = std::from_chars(begin, end, magnitude);
  // For 1.5, from_chars stops at the point without an error, which means a number that is not an
  // integer. When the digits overflow, ec is set and the range check below reports it instead.
  if (ptr != end && ec == std::errc()) {
    return Failf("AUTO_INCREMENT must be an integer, got {}", written);
  }
  NextToken();
  // n - 1 must be a 64-bit integer: n runs from -(2^63 - 1) to 2^63.
  constexpr std::uint64_t kTwoToThe63 = std::uint64_t{1} << 63;
  // ec has to be tested too, because an overflow leaves magnitude at 0, which would pass as valid.
  // 9223372036854775808 is accepted and gives 9223372036854775807; with a minus sign it is
  // refused, as one less would not fit.
  if (ec != std::errc() || magnitude > kTwoToThe63 || (negative && magnitude == kTwoToThe63)) {
    return Failf("AUTO_INCREMENT out of range: {}", written);
  }
  // The magnitude is at most 2^63 - 1 here, so the cast fits, and the lowest result is exactly
  // -2^63.
  if (negative) return -static_cast<std::int64_t>(magnitude) - 1;
  // Subtracts before the cast, because 2^63 itself does not fit the signed type. For 0 the
  // unsigned subtraction wraps round and the cast yields -1, the value wanted.
  return static_cast<std::int64_t>(magnitude - 1);
}

// An index covers exactly one column: (a, b) fails with "expected ), got ,".
Expected<Statement> Parser::ParseCreateIndex() {
  CreateIndexStatement statement;
  NextToken();
  Expected<bool> if_not_exists = ParseIfExists(/*with_not=*/true);
  if (!if_not_exists) return Fail(std::move(if_not_exists).error());
  statement.if_not_exists = *if_not_exists;
  Expected<std::string> name = ParseName("index name");
  if (!name) return Fail(std::move(name).error());
  statement.name = std::move(*name);
  if (!CurIs(TokenType::kOn)) return Failf("expected ON after index name, got {}", cur_->literal);
  NextToken();
  Expected<std::string> table = ParseName("table name");
  if (!table) return Fail(std::move(table).error());
  statement.table = std::move(*table);
  if (!CurIs(TokenType::kParenOpen)) return Failf("expected (, got {}", cur_->literal);
  NextToken();
  if (!IsNameToken(cur_->type)) return Failf("expected column name, got {}", cur_->literal);
  statement.column = cur_->literal;
  NextToken();
  if (!CurIs(TokenType::kParenClose)) return Failf("expected ), got {}", cur_->literal);
  NextToken();
  if (Status end = ExpectStatementEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

// The index is named without its table, so DROP INDEX i ON t fails at ON.
Expected<Statement> Parser::ParseDropIndex() {
  DropIndexStatement statement;
  NextToken();
  Expected<bool> if_exists = ParseIfExists(/*with_not=*/false);
  if (!if_exists) return Fail(std::move(if_exists).error());
  statement.if_exists = *if_exists;
  Expected<std::string> name = ParseName("index name");
  if (!name) return Fail(std::move(name).error());
  statement.name = std::move(*name);
  if (Status end = ExpectStatementEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

Expected<Statement> Parser::ParseShow() {
  NextToken();
  ShowStatement statement;
  if (CurIsWord("DATABASES")) {
    statement.what = ShowStatement::What::kDatabases;
  } else if (CurIsWord("TABLES")) {
    statement.what = ShowStatement::What::kTables;
  } else {
    return Failf("expected DATABASES or TABLES after SHOW, got {}", cur_->literal);
  }
  NextToken();
  if (Status end = ExpectStatementEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

Expected<Statement> Parser::ParseDescribe() {
  NextToken();
  Expected<std::string> table = ParseName("table name");
  if (!table) return Fail(std::move(table).error());
  if (Status end = ExpectStatementEnd(); !end) return Fail(std::move(end).error());
  // The dereferenced rvalue lets the name be moved into the statement.
  return DescribeStatement{*std::move(table)};
}

}  // namespace kelvane::sql::internal
