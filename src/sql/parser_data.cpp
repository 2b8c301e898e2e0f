// SELECT (with joins and its clauses), INSERT, UPDATE and DELETE.

#include <utility>

#include "sql/parser_internal.h"

namespace kelvane::sql::internal {

namespace {

// The words that start a clause after a table name, and so cannot be an alias without AS.
bool StartsClause(const Token& token) {
  // Anything but an identifier ends the table reference, be it WHERE, a join keyword, a comma or
  // the end of input.
  if (token.type != TokenType::kIdentifier) return true;
  if (token.quoted) return false;
  for (std::string_view word : {"ORDER", "GROUP", "HAVING", "LIMIT", "OFFSET", "RETURNING"}) {
    if (EqualsWord(token.literal, word)) return true;
  }
  return false;
}

}  // namespace

Expected<Identifier> Parser::ParseTableName(std::string_view what) {
  // A table name is one word as written: no keyword, no qualifier, no folding.
  if (!CurIs(TokenType::kIdentifier)) return Failf("expected {}, got {}", what, cur_->literal);
  // Full text, bare name and qualifier; with no qualifier the first two are equal. For "db.t" only
  // db is taken, and the dot is later refused by the caller.
  Identifier table{cur_->literal, cur_->literal, ""};
  NextToken();
  return table;
}

// Returns an empty string when there is no alias. AS lifts the limit on clause words: "t AS limit"
// names the alias limit, while in "t limit 5" the word starts a clause.
Expected<std::string> Parser::ParseTableAlias() {
  if (CurIsWord("AS")) {
    NextToken();
    if (!CurIs(TokenType::kIdentifier))
      return Failf("expected alias after AS, got {}", cur_->literal);
  } else if (StartsClause(*cur_)) {
    return std::string();
  }
  // The alias is folded though the table name is not: "FROM Users U" gives the name Users and the
  // alias u.
  std::string alias = FoldedName(*cur_);
  NextToken();
  return alias;
}

bool Parser::IsParenthesisedNameList() const {
  // "( name [. name] [, name [. name]]... [)] FROM"
  if (cur_ == &end_) return false;
  // Works by index on tokens_, so the window does not move and the caller can still read the list
  // either way. The subtraction needs cur_ to point into tokens_, hence the end_ test first.
  std::size_t i = static_cast<std::size_t>(cur_ - tokens_.data());
  if (tokens_[i].type != TokenType::kParenOpen) return false;
  ++i;
  while (true) {
    if (i >= tokens_.size() || !IsNameToken(tokens_[i].type)) return false;
    ++i;
    if (i < tokens_.size() && tokens_[i].type == TokenType::kDot) {
      // Steps over the dot and the name after it, then looks back at that name. In "( a . b )
      // FROM" the dot is at 2, i becomes 4 and token 3 is b; if the input ends at the dot, i
      // passes the size and the answer is false.
      i += 2;
      if (i > tokens_.size() || !IsNameToken(tokens_[i - 1].type)) return false;
    }
    if (i < tokens_.size() && tokens_[i].type == TokenType::kComma) {
      ++i;
      continue;
    }
    break;
  }
  if (i < tokens_.size() && tokens_[i].type == TokenType::kParenClose) ++i;
  // FROM must come next, so "(a) + 1 FROM t" is left to the expression parser.
  return i < tokens_.size() && tokens_[i].type == TokenType::kFrom;
}

Expected<std::vector<SelectItem>> Parser::ParseSelectItems() {
  std::vector<SelectItem> items;
  // A list of plain names in parentheses has always been taken with either parenthesis left out;
  // it keeps its old reading.
  if (CurIs(TokenType::kParenOpen) && IsParenthesisedNameList()) {
    Expected<std::vector<Identifier>> names = ParseIdentifierList();
    if (!names) return Fail(std::move(names).error());
    for (Identifier& name : *names) items.push_back(SelectItem{Expression(std::move(name)), ""});
    return items;
  }
  while (true) {
    if (CurIs(TokenType::kAsterisk)) {
      NextToken();
      // An item without an expression stands for the asterisk.
      items.push_back(SelectItem{std::nullopt, ""});
    } else {
      // Tested before ParseExpression so that a missing item gets its own message; an empty
      // `items` tells a missing first item from one after a comma.
      if (CurIs(TokenType::kFrom) || CurIs(TokenType::kComma) || CurIs(TokenType::kEof) ||
          CurIs(TokenType::kSemicolon)) {
        if (items.empty()) return Failf("expected identifier, got {}", cur_->literal);
        return Failf("expected identifier after comma, got {}", cur_->literal);
      }
      Expected<Expression> expression = ParseExpression(Names::kFolded);
      if (!expression) return Fail(std::move(expression).error());
      SelectItem item{std::move(*expression), ""};
      // AS is taken only with a name or string after it. In "a AS FROM t" it stays current, and
      // ParseSelect fails with "expected FROM, got AS". The alias keeps its case, unlike a table
      // alias.
      if (CurIsWord("AS") && (IsNameToken(peek_->type) || peek_->type == TokenType::kString)) {
        NextToken();
        item.alias = cur_->literal;
        NextToken();
      }
      items.push_back(std::move(item));
    }
    if (!CurIs(TokenType::kComma)) break;
    NextToken();
  }
  // A closing parenthesis without an opening one has always been taken after the list.
  if (CurIs(TokenType::kParenClose)) NextToken();
  return items;
}

Expected<std::vector<OrderItem>> Parser::ParseOrderItems() {
  std::vector<OrderItem> items;
  while (true) {
    Expected<Expression> expression = ParseExpression(Names::kFolded);
    if (!expression) return Fail(std::move(expression).error());
    OrderItem item{std::move(*expression), false};
    // The expression is read first, so in "ORDER BY desc DESC" the first word is a column and the
    // second the direction.
    if (CurIsWord("ASC")) {
      NextToken();
    } else if (CurIsWord("DESC")) {
      item.descending = true;
      NextToken();
    }
    items.push_back(std::move(item));
    if (!CurIs(TokenType::kComma)) return items;
    NextToken();
  }
}

// Clauses are tried once each, in a fixed order, and an absent one leaves its field as it was. A
// clause out of order is therefore met by ExpectEnd: "LIMIT 5 ORDER BY a" fails at ORDER.
Expected<Statement> Parser::ParseSelect() {
  SelectStatement statement;
  NextToken();
  // DISTINCT is a word of its own only where a select item follows it.
  if (CurIsWord("DISTINCT") && peek_->type != TokenType::kFrom &&
      peek_->type != TokenType::kComma) {
    statement.distinct = true;
    NextToken();
  }
  Expected<std::vector<SelectItem>> items = ParseSelectItems();
  if (!items) return Fail(std::move(items).error());
  statement.items = std::move(*items);

  if (!CurIs(TokenType::kFrom)) return Failf("expected FROM, got {}", cur_->literal);
  NextToken();
  Expected<Identifier> table = ParseTableName("table name");
  if (!table) return Fail(std::move(table).error());
  statement.from.name = std::move(*table);
  Expected<std::string> alias = ParseTableAlias();
  if (!alias) return Fail(std::move(alias).error());
  statement.from.alias = std::move(*alias);

  // A join's condition stops at the next join keyword, which is no operator, so joins are gathered
  // in written order.
  while (IsJoinKeyword(cur_->type)) {
    Expected<JoinClause> join = ParseJoin();
    if (!join) return Fail(std::move(join).error());
    statement.joins.push_back(std::move(*join));
  }
  if (CurIs(TokenType::kWhere)) {
    NextToken();
    // Folding of names is not asked for here or in ON, while the clauses below pass kFolded.
    Expected<Expression> where = ParseExpression();
    if (!where) return Fail(std::move(where).error());
    statement.where = std::move(*where);
  }
  if (CurIsWord("GROUP") && PeekIsWord("BY")) {
    NextToken();
    NextToken();
    Expected<std::vector<Expression>> keys = ParseExpressions(Names::kFolded);
    if (!keys) return Fail(std::move(keys).error());
    statement.group_by = std::move(*keys);
  }
  if (CurIsWord("HAVING")) {
    NextToken();
    Expected<Expression> having = ParseExpression(Names::kFolded);
    if (!having) return Fail(std::move(having).error());
    statement.having = std::move(*having);
  }
  if (CurIsWord("ORDER") && PeekIsWord("BY")) {
    NextToken();
    NextToken();
    Expected<std::vector<OrderItem>> order = ParseOrderItems();
    if (!order) return Fail(std::move(order).error());
    statement.order_by = std::move(*order);
  }
  if (CurIsWord("LIMIT")) {
    NextToken();
    // Any expression parses here, a ? parameter included; whether it is a usable count is not
    // checked at this point.
    Expected<Expression> limit = ParseExpression(Names::kFolded);
    if (!limit) return Fail(std::move(limit).error());
    statement.limit = std::move(*limit);
  }
  // OFFSET may stand without LIMIT, but not before it.
  if (CurIsWord("OFFSET")) {
    NextToken();
    Expected<Expression> offset = ParseExpression(Names::kFolded);
    if (!offset) return Fail(std::move(offset).error());
    statement.offset = std::move(*offset);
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
  // OUTER is optional and not recorded: LEFT JOIN and LEFT OUTER JOIN both give "LEFT".
  if (CurIs(TokenType::kOuter)) NextToken();
  if (!CurIs(TokenType::kJoin)) return Failf("expected JOIN, got {}", cur_->literal);
  NextToken();
  Expected<Identifier> table = ParseTableName("table name after JOIN");
  if (!table) return Fail(std::move(table).error());
  Expected<std::string> alias = ParseTableAlias();
  if (!alias) return Fail(std::move(alias).error());
  if (!CurIs(TokenType::kOn)) return Failf("expected ON, got {}", cur_->literal);
  NextToken();
  Expected<Expression> condition = ParseExpression();
  if (!condition) {
    return Fail(std::move(condition).error().Wrap("failed to parse JOIN condition: "));
  }
  return JoinClause{std::move(join_type), std::move(*table), std::move(*condition),
                    *std::move(alias)};
}

Expected<Statement> Parser::ParseInsert() {
  InsertStatement statement;
  NextToken();
  if (!CurIs(TokenType::kInto)) return Failf("expected INTO, got {}", cur_->literal);
  NextToken();
  Expected<Identifier> table = ParseTableName("table name");
  if (!table) return Fail(std::move(table).error());
  statement.table_name = std::move(*table);

  // Without a list `columns` stays empty; a written list cannot be empty, since
  // ParseIdentifierList needs at least one name.
  if (CurIs(TokenType::kParenOpen)) {
    Expected<std::vector<Identifier>> columns = ParseIdentifierList();
    if (!columns) return Fail(std::move(columns).error());
    statement.columns = std::move(*columns);
  }
  if (!CurIs(TokenType::kValues)) return Failf("expected VALUES, got {}", cur_->literal);
  NextToken();
  while (true) {
    // ParseExpressionList treats the parentheses as optional, so the opening one is demanded here;
    // otherwise "VALUES 1, 2" would pass as a row. Row lengths are not compared with each other or
    // with `columns`.
    if (!CurIs(TokenType::kParenOpen)) return Failf("expected (, got {}", cur_->literal);
    Expected<std::vector<Expression>> values = ParseExpressionList();
    if (!values) return Fail(std::move(values).error());
    statement.rows.push_back(std::move(*values));
    if (!CurIs(TokenType::kComma)) break;
    NextToken();
  }
  if (CurIsWord("RETURNING")) {
    NextToken();
    // RETURNING shares the select list's reading, so an asterisk, expressions and AS aliases work
    // here too.
    Expected<std::vector<SelectItem>> returning = ParseSelectItems();
    if (!returning) return Fail(std::move(returning).error());
    statement.returning = std::move(*returning);
  }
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
      // An identifier keeps its case; DATE, TIME and EMAIL used as columns are put in lower case,
      // as ParseTypedLiteralOrName does in expressions.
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
    Expected<Expression> value = ParseExpression();
    if (!value) {
      return Fail(std::move(value).error().Wrap("failed to parse value in SET clause: "));
    }
    statement.Assign(std::move(column), std::move(*value));
    if (!CurIs(TokenType::kComma)) break;
    NextToken();
  }

  if (Status rest = ParseWhereToEnd(statement.where, statement.returning); !rest) {
    return Fail(std::move(rest).error());
  }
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

  // No alias is read before this, so "DELETE FROM t x" fails at x inside ParseWhereToEnd.
  if (Status rest = ParseWhereToEnd(statement.where, statement.returning); !rest) {
    return Fail(std::move(rest).error());
  }
  return statement;
}

// Writes into the caller's statement; an absent clause leaves its argument untouched, so an empty
// `where` means no condition was written. On failure the arguments may be half filled, and both
// callers drop the statement.
Status Parser::ParseWhereToEnd(std::optional<Expression>& where,
                               std::vector<SelectItem>& returning) {
  if (CurIs(TokenType::kWhere)) {
    NextToken();
    Expected<Expression> condition = ParseExpression();
    if (!condition) {
      return Fail(std::move(condition).error().Wrap("failed to parse WHERE clause: "));
    }
    where = std::move(*condition);
  }
  if (CurIsWord("RETURNING")) {
    NextToken();
    Expected<std::vector<SelectItem>> items = ParseSelectItems();
    if (!items) return Fail(std::move(items).error());
    returning = std::move(*items);
  }
  SkipSemicolon();
  // This check keeps a misspelt keyword from widening the statement: "DELETE FROM t WHRE a = 1"
  // fails at WHRE instead of losing its condition.
  return ExpectEnd();
}

}  // namespace kelvane::sql::internal
