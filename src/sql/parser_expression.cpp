// Conditions, literals and name lists.

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "sql/parser.h"
#include "sql/parser_internal.h"
#include "value/validators.h"

namespace kelvane::sql::internal {

namespace {

// Whether the numeral (digits with an optional fraction) is below one, i.e. its integer part is
// all zeros.
bool BelowOne(std::string_view numeral) {
  const std::string_view integer_part = numeral.substr(0, numeral.find('.'));
  return integer_part.find_first_not_of('0') == std::string_view::npos;
}

Literal MakeLiteral(std::string text, value::Value value, LiteralKind kind) {
  return Literal{std::move(text), std::move(value), kind};
}

}  // namespace

// Nested parentheses recurse through ParseOrExpression, ParseAndExpression,
// ParseComparisonExpression and ParseGroup, so those keep their frames small: each returns the
// one named result it works on (built in the caller's slot), and everything else happens in
// helpers that are off that path.

Expected<Expression> Parser::ParseExpression() { return ParseOrExpression(); }

Expected<Expression> Parser::ParseOrExpression() {
  Expected<Expression> left = ParseAndExpression();
  while (left && CurIs(TokenType::kOr)) ContinueLogical(left, &Parser::ParseAndExpression);
  return left;
}

Expected<Expression> Parser::ParseAndExpression() {
  Expected<Expression> left = ParseComparisonExpression();
  while (left && CurIs(TokenType::kAnd)) {
    ContinueLogical(left, &Parser::ParseComparisonExpression);
  }
  return left;
}

void Parser::ContinueLogical(Expected<Expression>& left,
                             Expected<Expression> (Parser::*operand)()) {
  std::string op = cur_->literal;
  NextToken();
  Expected<Expression> right = (this->*operand)();
  if (!right) {
    left = Fail(std::move(right).error());
    return;
  }
  FoldLogical(*left, std::move(op), std::move(*right));
}

void Parser::FoldLogical(Expression& left, std::string&& op, Expression&& right) {
  left = Expression::Logical(std::move(left), std::move(op), std::move(right));
}

Expected<Expression> Parser::ParseComparisonExpression() {
  if (!CurIs(TokenType::kParenOpen)) return ParseComparisonOfAtoms();
  // Each level costs stack; a bound keeps a hostile statement from exhausting the stack of the
  // thread that parses it.
  if (nesting_ >= kMaxExpressionNesting) {
    return Failf("expression nesting exceeds {} levels", kMaxExpressionNesting);
  }
  return ParseGroup();
}

Expected<Expression> Parser::ParseGroup() {
  ++nesting_;
  NextToken();
  Expected<Expression> inner = ParseOrExpression();
  --nesting_;
  // No comparison operator is looked for after the closing parenthesis.
  if (inner && !CurIs(TokenType::kParenClose)) {
    inner = Failf("expected ), got {}", cur_->literal);
  } else if (inner) {
    NextToken();
  }
  return inner;
}

Expected<Expression> Parser::ParseComparisonOfAtoms() {
  Expected<Expression> left = ParseAtom();
  if (!left) return left;
  if (!IsComparisonOperator(cur_->type)) return left;
  std::string op = cur_->literal;
  NextToken();
  Expected<Expression> right = ParseAtom();
  if (!right) return right;
  return Expression::Binary(std::move(*left), std::move(op), std::move(*right));
}

Expected<Expression> Parser::ParseAtom() {
  switch (cur_->type) {
    case TokenType::kIdentifier: {
      std::string name = cur_->literal;
      NextToken();
      if (!CurIs(TokenType::kDot)) return Identifier{name, name, ""};
      NextToken();
      if (!CurIs(TokenType::kIdentifier)) {
        return Failf("expected column name after '.', got {}", cur_->literal);
      }
      std::string column = cur_->literal;
      NextToken();
      return Identifier{name + "." + column, std::move(column), std::move(name)};
    }
    case TokenType::kString: {
      std::string text = cur_->literal;
      NextToken();
      return MakeLiteral(text, value::Value(text), LiteralKind::kString);
    }
    case TokenType::kNumber:
      return ParseNumber();
    case TokenType::kTrue:
      NextToken();
      return MakeLiteral("true", value::Value(true), LiteralKind::kBool);
    case TokenType::kFalse:
      NextToken();
      return MakeLiteral("false", value::Value(false), LiteralKind::kBool);
    case TokenType::kDate:
    case TokenType::kTime:
    case TokenType::kEmail:
      return ParseTypedLiteralOrName();
    default:
      return Failf("unexpected token in expression: {}", cur_->literal);
  }
}

Expected<Expression> Parser::ParseNumber() {
  std::string text = cur_->literal;
  NextToken();
  const char* const begin = text.data();
  const char* const end = begin + text.size();

  std::int64_t integer = 0;
  if (auto [ptr, ec] = std::from_chars(begin, end, integer); ec == std::errc() && ptr == end) {
    return MakeLiteral(std::move(text), value::Value(integer), LiteralKind::kInt);
  }
  double number = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, number);
  if (ptr == end && ec == std::errc()) {
    return MakeLiteral(std::move(text), value::Value(number), LiteralKind::kFloat);
  }
  // A fraction too small for a double reads as zero; only a value too large to be finite is
  // refused.
  if (ptr == end && ec == std::errc::result_out_of_range && BelowOne(text)) {
    return MakeLiteral(std::move(text), value::Value(0.0), LiteralKind::kFloat);
  }
  return Failf("invalid number: {}", text);
}

Expected<Expression> Parser::ParseTypedLiteralOrName() {
  const TokenType keyword = cur_->type;
  std::string keyword_literal = cur_->literal;
  NextToken();
  if (!CurIs(TokenType::kString)) {
    // Without a string after it the keyword names a column; a dot after it is left alone.
    std::string name = ToLower(keyword_literal);
    return Identifier{name, name, ""};
  }
  std::string text = cur_->literal;
  Status valid;
  LiteralKind kind;
  std::string_view label;
  switch (keyword) {
    case TokenType::kDate:
      valid = value::ValidateDate(text);
      kind = LiteralKind::kDate;
      label = "DATE";
      break;
    case TokenType::kTime:
      valid = value::ValidateTime(text);
      kind = LiteralKind::kTime;
      label = "TIME";
      break;
    default:
      valid = value::ValidateEmail(text);
      kind = LiteralKind::kEmail;
      label = "EMAIL";
      break;
  }
  if (!valid) return Failf("{} validation failed: {}", label, valid.error().message());
  NextToken();
  std::string rendering = fmt::format("{} '{}'", label, text);
  return MakeLiteral(std::move(rendering), value::Value(std::move(text)), kind);
}

Expected<std::vector<Identifier>> Parser::ParseIdentifierList() {
  std::vector<Identifier> names;
  names.reserve(8);
  if (CurIs(TokenType::kAsterisk)) {
    NextToken();
    names.push_back(Identifier{"*", "*", ""});
    return names;
  }
  // Either parenthesis may be written without the other.
  if (CurIs(TokenType::kParenOpen)) NextToken();
  Expected<Identifier> first = ParseQualifiedIdentifier();
  if (!first) return Fail(std::move(first).error());
  names.push_back(std::move(*first));
  while (CurIs(TokenType::kComma)) {
    NextToken();
    if (!IsNameToken(cur_->type)) {
      return Failf("expected identifier after comma, got {}", cur_->literal);
    }
    Expected<Identifier> next = ParseQualifiedIdentifier();
    if (!next) return Fail(std::move(next).error());
    names.push_back(std::move(*next));
  }
  if (CurIs(TokenType::kParenClose)) NextToken();
  return names;
}

Expected<Identifier> Parser::ParseQualifiedIdentifier() {
  if (!IsNameToken(cur_->type)) return Failf("expected identifier, got {}", cur_->literal);
  std::string first = ToLower(cur_->literal);
  NextToken();
  if (!CurIs(TokenType::kDot)) return Identifier{first, first, ""};
  NextToken();
  if (!IsNameToken(cur_->type)) {
    return Failf("expected column name after '.', got {}", cur_->literal);
  }
  std::string column = ToLower(cur_->literal);
  NextToken();
  return Identifier{first + "." + column, std::move(column), std::move(first)};
}

Expected<std::vector<Expression>> Parser::ParseExpressionList() {
  std::vector<Expression> values;
  values.reserve(8);
  if (CurIs(TokenType::kParenOpen)) NextToken();
  do {
    if (!values.empty()) NextToken();  // Past the comma.
    Expected<Expression> value = ParseExpression();
    if (!value) return Fail(std::move(value).error());
    values.push_back(std::move(*value));
  } while (CurIs(TokenType::kComma));
  if (CurIs(TokenType::kParenClose)) NextToken();
  return values;
}

}  // namespace kelvane::sql::internal
