// SELECT (with joins), INSERT, UPDATE and DELETE.

#include <utility>

#include "sql/parser_internal.h"

namespace kelvane::sql::internal {

Expected<Identifier> Parser::ParseTableName(std::string_view what) {
  // A table name is one word as written: no keyword, no qualifier, no folding.
  if (!CurIs(TokenType::kIdentifier)) return Failf("expected {}, got {}", what, cur_->literal);
  Identifier table{cur_->literal, cur_->literal, ""};
  NextToken();
  return table;
}

Expected<Statement> Parser::ParseSelect() {
  SelectStatement statement;
  NextToken();
  Expected<std::vector<Identifier>> fields = ParseIdentifierList();
  if (!fields) return Fail(std::move(fields).error());
  statement.fields = std::move(*fields);

  if (!CurIs(TokenType::kFrom)) return Failf("expected FROM, got {}", cur_->literal);
  NextToken();
  Expected<Identifier> table = ParseTableName("table name");
  if (!table) return Fail(std::move(table).error());
  statement.table_name = std::move(*table);

  while (IsJoinKeyword(cur_->type)) {
    Expected<JoinClause> join = ParseJoin();
    if (!join) return Fail(std::move(join).error());
    statement.joins.push_back(std::move(*join));
  }
  if (CurIs(TokenType::kWhere)) {
    NextToken();
    Expected<Expression> where = ParseExpression();
    if (!where) return Fail(std::move(where).error());
    statement.where = std::move(*where);
  }
  SkipSemicolon();
  if (Status end = ExpectEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

Expected<JoinClause> Parser::ParseJoin() {
  std::string join_type;
  switch (cur_->type) {
    case TokenType::kJoin:
      // A bare JOIN is an inner join; the JOIN token itself is checked below.
      join_type = "INNER";
      break;
    case TokenType::kInner:
      join_type = "INNER";
      NextToken();
      break;
    case TokenType::kLeft:
      join_type = "LEFT";
      NextToken();
      break;
    case TokenType::kRight:
      join_type = "RIGHT";
      NextToken();
      break;
    case TokenType::kFull:
      join_type = "FULL";
      NextToken();
      break;
    default:
      return Failf("expected JOIN keyword, got {}", cur_->literal);
  }
  if (CurIs(TokenType::kOuter)) NextToken();
  if (!CurIs(TokenType::kJoin)) return Failf("expected JOIN, got {}", cur_->literal);
  NextToken();
  Expected<Identifier> table = ParseTableName("table name after JOIN");
  if (!table) return Fail(std::move(table).error());
  if (!CurIs(TokenType::kOn)) return Failf("expected ON, got {}", cur_->literal);
  NextToken();
  Expected<Expression> condition = ParseExpression();
  if (!condition) {
    return Fail(std::move(condition).error().Wrap("failed to parse JOIN condition: "));
  }
  return JoinClause{std::move(join_type), std::move(*table), std::move(*condition)};
}

Expected<Statement> Parser::ParseInsert() {
  InsertStatement statement;
  NextToken();
  if (!CurIs(TokenType::kInto)) return Failf("expected INTO, got {}", cur_->literal);
  NextToken();
  Expected<Identifier> table = ParseTableName("table name");
  if (!table) return Fail(std::move(table).error());
  statement.table_name = std::move(*table);

  if (CurIs(TokenType::kParenOpen)) {
    Expected<std::vector<Identifier>> columns = ParseIdentifierList();
    if (!columns) return Fail(std::move(columns).error());
    statement.columns = std::move(*columns);
  }
  if (!CurIs(TokenType::kValues)) return Failf("expected VALUES, got {}", cur_->literal);
  NextToken();
  if (!CurIs(TokenType::kParenOpen)) return Failf("expected (, got {}", cur_->literal);
  Expected<std::vector<Expression>> values = ParseExpressionList();
  if (!values) return Fail(std::move(values).error());
  statement.values = std::move(*values);
  SkipSemicolon();
  if (Status end = ExpectEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

Expected<Statement> Parser::ParseUpdate() {
  UpdateStatement statement;
  NextToken();
  Expected<Identifier> table = ParseTableName("table name after UPDATE");
  if (!table) return Fail(std::move(table).error());
  statement.table_name = std::move(*table);

  if (!CurIs(TokenType::kSet)) return Failf("expected SET, got {}", cur_->literal);
  NextToken();
  while (true) {
    std::string column;
    if (CurIs(TokenType::kIdentifier)) {
      column = cur_->literal;
    } else if (IsTypedLiteralKeyword(cur_->type)) {
      column = ToLower(cur_->literal);
    } else {
      return Failf("expected column name in SET clause, got {}", cur_->literal);
    }
    NextToken();
    if (!CurIs(TokenType::kEquals)) {
      return Failf("expected = after column name, got {}", cur_->literal);
    }
    NextToken();
    Expected<Expression> value = ParseAtom();
    if (!value) {
      return Fail(std::move(value).error().Wrap("failed to parse value in SET clause: "));
    }
    const Literal* literal = value->As<Literal>();
    if (literal == nullptr) return Fail("expected literal value in SET clause");
    statement.Assign(std::move(column), *literal);
    if (!CurIs(TokenType::kComma)) break;
    NextToken();
  }

  if (Status rest = ParseWhereToEnd(statement.where); !rest) return Fail(std::move(rest).error());
  return statement;
}

Expected<Statement> Parser::ParseDelete() {
  DeleteStatement statement;
  NextToken();
  if (!CurIs(TokenType::kFrom)) return Failf("expected FROM after DELETE, got {}", cur_->literal);
  NextToken();
  Expected<Identifier> table = ParseTableName("table name after FROM");
  if (!table) return Fail(std::move(table).error());
  statement.table_name = std::move(*table);

  if (Status rest = ParseWhereToEnd(statement.where); !rest) return Fail(std::move(rest).error());
  return statement;
}

Status Parser::ParseWhereToEnd(std::optional<Expression>& where) {
  if (CurIs(TokenType::kWhere)) {
    NextToken();
    Expected<Expression> condition = ParseExpression();
    if (!condition) {
      return Fail(std::move(condition).error().Wrap("failed to parse WHERE clause: "));
    }
    where = std::move(*condition);
  }
  SkipSemicolon();
  return ExpectEnd();
}

}  // namespace kelvane::sql::internal
