// Expressions, literals and name lists.

#include <fmt/format.h>

#include <algorithm>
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
  return Literal{std::move(text), std::move(value), kind, std::nullopt};
}

Literal StringLiteral(const std::string& text) {
  return MakeLiteral(text, value::Value(text), LiteralKind::kString);
}

// The literal of a numeral, negated when a minus sign stood before it: an integer when it fits
// one, else a float.
Expected<Literal> NumberLiteral(std::string_view numeral, bool negative) {
  std::string text;
  text.reserve(numeral.size() + 1);
  if (negative) text.push_back('-');
  text.append(numeral);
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
  if (ptr == end && ec == std::errc::result_out_of_range && BelowOne(numeral)) {
    return MakeLiteral(std::move(text), value::Value(negative ? -0.0 : 0.0), LiteralKind::kFloat);
  }
  return Failf("invalid number: {}", text);
}

// Binding strength, weakest first. Prefix operators bind their operand at their own level; IS
// applies at once to what is to its left.
enum Precedence : int {
  kGroupLevel = 0,  // an open parenthesis: never reduced by an operator
  kOrLevel = 1,
  kAndLevel = 2,
  kNotLevel = 3,
  kIsLevel = 4,
  kComparisonLevel = 5,
  kInLevel = 6,  // IN, BETWEEN, LIKE
  kConcatLevel = 7,
  kAdditiveLevel = 8,
  kMultiplicativeLevel = 9,
  kSignLevel = 10,
};

// An operator waiting for its operands.
struct PendingOperator {
  enum class Kind : std::uint8_t { kGroup, kLogical, kNot, kBinary, kLike, kBetween, kSign };
  Kind kind;
  int level;
  std::string text;  // as written ("AND", "<>", "+"); "-" or "+" for a sign
  bool negated = false;
  bool between_has_and = false;
};

bool IsAdditive(TokenType type) { return type == TokenType::kPlus || type == TokenType::kMinus; }

bool IsMultiplicative(TokenType type) {
  return type == TokenType::kAsterisk || type == TokenType::kSlash || type == TokenType::kPercent;
}

// Whether a token of `type` can begin an operand (after a prefix NOT).
bool StartsOperand(TokenType type) {
  switch (type) {
    case TokenType::kIdentifier:
    case TokenType::kNumber:
    case TokenType::kString:
    case TokenType::kTrue:
    case TokenType::kFalse:
    case TokenType::kParenOpen:
    case TokenType::kMinus:
    case TokenType::kPlus:
    case TokenType::kQuestion:
    case TokenType::kDate:
    case TokenType::kTime:
    case TokenType::kEmail:
      return true;
    default:
      return false;
  }
}

// The operands and operators of one expression being parsed.
class ExpressionStacks {
 public:
  // Pushes an operand of the given depth (see Depth).
  void PushOperand(Expression operand, int depth) {
    operands_.push_back(std::move(operand));
    depths_.push_back(depth);
  }
  // The depth of the operand on top: the longest path of operators other than AND and OR down
  // from it. Evaluating an expression walks it, so the depth is bounded as nesting is.
  int TopDepth() const { return depths_.back(); }
  std::vector<Expression>& operands() { return operands_; }
  std::vector<PendingOperator>& operators() { return operators_; }

  // The innermost operator, or nullptr when none is pending.
  PendingOperator* top() { return operators_.empty() ? nullptr : &operators_.back(); }

  // Applies pending operators while the innermost binds more strongly than `level` (or as
  // strongly, with `or_equal`); an open parenthesis stops it.
  Status ReduceAbove(int level, bool or_equal) {
    while (!operators_.empty()) {
      const PendingOperator& op = operators_.back();
      if (op.kind == PendingOperator::Kind::kGroup) return Ok();
      if (op.level < level || (op.level == level && !or_equal)) return Ok();
      if (Status applied = ApplyTop(); !applied) return applied;
    }
    return Ok();
  }

  // Applies the innermost operator to its operands.
  Status ApplyTop() {
    PendingOperator op = std::move(operators_.back());
    operators_.pop_back();
    int depth = 0;
    switch (op.kind) {
      case PendingOperator::Kind::kNot:
      case PendingOperator::Kind::kSign: {
        Expression operand = Pop(&depth);
        return Push(Expression::Unary(std::move(op.text), std::move(operand)), depth + 1);
      }
      case PendingOperator::Kind::kBetween: {
        if (!op.between_has_and) return Fail("expected AND in BETWEEN");
        Expression high = Pop(&depth);
        Expression low = Pop(&depth);
        Expression operand = Pop(&depth);
        return Push(BetweenExpression{std::make_unique<Expression>(std::move(operand)),
                                      std::make_unique<Expression>(std::move(low)),
                                      std::make_unique<Expression>(std::move(high)), op.negated},
                    depth + 1);
      }
      case PendingOperator::Kind::kLike: {
        Expression pattern = Pop(&depth);
        Expression operand = Pop(&depth);
        return Push(LikeExpression{std::make_unique<Expression>(std::move(operand)),
                                   std::make_unique<Expression>(std::move(pattern)), op.negated},
                    depth + 1);
      }
      case PendingOperator::Kind::kLogical:
      case PendingOperator::Kind::kBinary: {
        Expression right = Pop(&depth);
        Expression left = Pop(&depth);
        // Chains of AND and OR have never had a length limit; their conditions are compiled and
        // evaluated without recursion.
        if (op.kind == PendingOperator::Kind::kLogical) {
          return Push(Expression::Logical(std::move(left), std::move(op.text), std::move(right)),
                      depth);
        }
        return Push(Expression::Binary(std::move(left), std::move(op.text), std::move(right)),
                    depth + 1);
      }
      case PendingOperator::Kind::kGroup:
        break;
    }
    return Ok();
  }

  // Takes the operand on top; raises `*depth` to its depth.
  Expression Pop(int* depth = nullptr) {
    if (depth != nullptr) *depth = std::max(*depth, depths_.back());
    depths_.pop_back();
    Expression last = std::move(operands_.back());
    operands_.pop_back();
    return last;
  }

 private:
  Status Push(Expression operand, int depth) {
    if (depth > kMaxExpressionNesting) {
      return Fail(fmt::format("expression nesting exceeds {} levels", kMaxExpressionNesting));
    }
    PushOperand(std::move(operand), depth);
    return Ok();
  }

  std::vector<Expression> operands_;
  std::vector<int> depths_;  // per operand
  std::vector<PendingOperator> operators_;
};

}  // namespace

Expected<Expression> Parser::ParseExpression(Names names) {
  ExpressionStacks stacks;
  const int outer_nesting = nesting_;
  bool want_operand = true;
  // Leaves the groups this expression opened, whatever way it returns.
  struct Restore {
    int& nesting;
    int value;
    ~Restore() { nesting = value; }
  } restore{nesting_, outer_nesting};
  // Applies the pending operators that bind more strongly than `level`; an incomplete BETWEEN
  // among them fails, naming the token where its AND was due.
  const auto reduce = [&](int level, bool or_equal) -> Status {
    if (Status reduced = stacks.ReduceAbove(level, or_equal); !reduced) {
      return Failf("{}, got {}", reduced.error().message(), cur_->literal);
    }
    return Ok();
  };

  while (true) {
    if (want_operand) {
      if (CurIs(TokenType::kParenOpen)) {
        // Each level is a little memory; a bound keeps a hostile statement small.
        if (nesting_ >= kMaxExpressionNesting) {
          return Failf("expression nesting exceeds {} levels", kMaxExpressionNesting);
        }
        ++nesting_;
        stacks.operators().push_back({PendingOperator::Kind::kGroup, kGroupLevel, "("});
        NextToken();
        continue;
      }
      if (CurIsWord("NOT") && StartsOperand(peek_->type)) {
        stacks.operators().push_back({PendingOperator::Kind::kNot, kNotLevel, "NOT"});
        NextToken();
        continue;
      }
      if (CurIs(TokenType::kMinus) && peek_->type == TokenType::kNumber) {
        NextToken();
        Expected<Expression> number = ParseNumber(/*negative=*/true);
        if (!number) return number;
        stacks.PushOperand(std::move(*number), 1);
        want_operand = false;
        continue;
      }
      if (CurIs(TokenType::kMinus) || CurIs(TokenType::kPlus)) {
        stacks.operators().push_back({PendingOperator::Kind::kSign, kSignLevel, cur_->literal});
        NextToken();
        continue;
      }
      Expected<Expression> operand = ParseOperand(names);
      if (!operand) return operand;
      // Function calls' arguments were parsed on their own and left their depth behind.
      stacks.PushOperand(std::move(*operand), operand->Is<FunctionCall>() ? last_depth_ + 1 : 1);
      want_operand = false;
      continue;
    }

    // An operand is complete: what follows either continues the expression or ends it.
    const TokenType type = cur_->type;
    if (type == TokenType::kOr || type == TokenType::kAnd) {
      const int level = type == TokenType::kOr ? kOrLevel : kAndLevel;
      if (type == TokenType::kAnd) {
        // The AND of a BETWEEN that waits for it belongs to the BETWEEN.
        if (Status reduced = reduce(kInLevel, /*or_equal=*/false); !reduced)
          return Fail(std::move(reduced).error());
        PendingOperator* top = stacks.top();
        if (top != nullptr && top->kind == PendingOperator::Kind::kBetween &&
            !top->between_has_and) {
          top->between_has_and = true;
          NextToken();
          want_operand = true;
          continue;
        }
      }
      if (Status reduced = reduce(level, /*or_equal=*/true); !reduced)
        return Fail(std::move(reduced).error());
      stacks.operators().push_back({PendingOperator::Kind::kLogical, level, cur_->literal});
      NextToken();
      want_operand = true;
      continue;
    }
    if (IsComparisonOperator(type)) {
      if (Status reduced = reduce(kComparisonLevel, /*or_equal=*/false); !reduced)
        return Fail(std::move(reduced).error());
      // One operator per comparison: a second one is left for the caller, which refuses it.
      if (const PendingOperator* top = stacks.top();
          top != nullptr && top->level == kComparisonLevel) {
        break;
      }
      stacks.operators().push_back(
          {PendingOperator::Kind::kBinary, kComparisonLevel, cur_->literal});
      NextToken();
      want_operand = true;
      continue;
    }
    if (type == TokenType::kConcat || IsAdditive(type) || IsMultiplicative(type)) {
      const int level = type == TokenType::kConcat ? kConcatLevel
                        : IsAdditive(type)         ? kAdditiveLevel
                                                   : kMultiplicativeLevel;
      if (Status reduced = reduce(level, /*or_equal=*/true); !reduced)
        return Fail(std::move(reduced).error());
      stacks.operators().push_back({PendingOperator::Kind::kBinary, level, cur_->literal});
      NextToken();
      want_operand = true;
      continue;
    }
    if (CurIsWord("IS")) {
      if (Status reduced = reduce(kIsLevel, /*or_equal=*/false); !reduced)
        return Fail(std::move(reduced).error());
      NextToken();
      bool negated = false;
      if (CurIsWord("NOT")) {
        negated = true;
        NextToken();
      }
      if (!CurIsWord("NULL")) return Failf("expected NULL after IS, got {}", cur_->literal);
      NextToken();
      int depth = 0;
      Expression operand = stacks.Pop(&depth);
      if (depth + 1 > kMaxExpressionNesting) {
        return Failf("expression nesting exceeds {} levels", kMaxExpressionNesting);
      }
      stacks.PushOperand(
          IsNullExpression{std::make_unique<Expression>(std::move(operand)), negated}, depth + 1);
      continue;
    }
    // [NOT] IN, [NOT] BETWEEN, [NOT] LIKE.
    bool negated = false;
    const Token* word = cur_;
    if (CurIsWord("NOT") && (PeekIsWord("IN") || PeekIsWord("BETWEEN") || PeekIsWord("LIKE"))) {
      negated = true;
      word = peek_;
    }
    if (word->type == TokenType::kIdentifier && !word->quoted &&
        (EqualsWord(word->literal, "IN") || EqualsWord(word->literal, "BETWEEN") ||
         EqualsWord(word->literal, "LIKE"))) {
      if (Status reduced = reduce(kInLevel, /*or_equal=*/true); !reduced)
        return Fail(std::move(reduced).error());
      if (negated) NextToken();
      if (EqualsWord(word->literal, "IN")) {
        NextToken();
        Expected<std::vector<Expression>> items = ParseInList(names);
        if (!items) return Fail(std::move(items).error());
        int depth = last_depth_;
        Expression operand = stacks.Pop(&depth);
        if (depth + 1 > kMaxExpressionNesting) {
          return Failf("expression nesting exceeds {} levels", kMaxExpressionNesting);
        }
        stacks.PushOperand(InExpression{std::make_unique<Expression>(std::move(operand)),
                                        *std::move(items), negated},
                           depth + 1);
        continue;
      }
      const bool between = EqualsWord(word->literal, "BETWEEN");
      stacks.operators().push_back(
          {between ? PendingOperator::Kind::kBetween : PendingOperator::Kind::kLike, kInLevel,
           between ? "BETWEEN" : "LIKE", negated});
      NextToken();
      want_operand = true;
      continue;
    }
    if (type == TokenType::kParenClose && nesting_ > outer_nesting) {
      if (Status reduced = reduce(kGroupLevel, /*or_equal=*/false); !reduced)
        return Fail(std::move(reduced).error());
      stacks.operators().pop_back();  // the group's own parenthesis
      --nesting_;
      NextToken();
      continue;
    }
    break;
  }

  if (nesting_ > outer_nesting) return Failf("expected ), got {}", cur_->literal);
  if (Status reduced = reduce(kGroupLevel, /*or_equal=*/false); !reduced) {
    return Fail(std::move(reduced).error());
  }
  last_depth_ = stacks.TopDepth();
  return stacks.Pop();
}

Expected<Expression> Parser::ParseOperand(Names names) {
  const bool fold = names == Names::kFolded;
  switch (cur_->type) {
    case TokenType::kIdentifier: {
      if (peek_->type == TokenType::kParenOpen) return ParseFunctionCall(names);
      if (CurIsWord("NULL")) {
        // Written as a name, a select list shows it in lower case, as it did before NULL was a
        // word of its own.
        std::string text = fold ? ToLower(cur_->literal) : std::string("NULL");
        NextToken();
        return MakeLiteral(std::move(text), value::Value(), LiteralKind::kNull);
      }
      std::string name = fold ? FoldedName(*cur_) : cur_->literal;
      NextToken();
      if (!CurIs(TokenType::kDot)) return Identifier{name, name, ""};
      NextToken();
      if (!(fold ? IsNameToken(cur_->type) : CurIs(TokenType::kIdentifier))) {
        return Failf("expected column name after '.', got {}", cur_->literal);
      }
      std::string column = fold ? FoldedName(*cur_) : cur_->literal;
      NextToken();
      return Identifier{name + "." + column, std::move(column), std::move(name)};
    }
    case TokenType::kString: {
      Literal text = StringLiteral(cur_->literal);
      NextToken();
      return text;
    }
    case TokenType::kNumber:
      return ParseNumber(/*negative=*/false);
    case TokenType::kTrue:
      NextToken();
      return MakeLiteral("true", value::Value(true), LiteralKind::kBool);
    case TokenType::kFalse:
      NextToken();
      return MakeLiteral("false", value::Value(false), LiteralKind::kBool);
    case TokenType::kDate:
    case TokenType::kTime:
    case TokenType::kEmail:
      return ParseTypedLiteralOrName(names);
    case TokenType::kQuestion: {
      NextToken();
      Literal parameter = MakeLiteral("?", value::Value(), LiteralKind::kNull);
      parameter.parameter = parameters_++;
      return parameter;
    }
    default:
      return Failf("unexpected token in expression: {}", cur_->literal);
  }
}

Expected<Expression> Parser::ParseNumber(bool negative) {
  Expected<Literal> number = NumberLiteral(cur_->literal, negative);
  if (!number) return Fail(std::move(number).error());
  NextToken();
  return Expression(*std::move(number));
}

Expected<Expression> Parser::ParseTypedLiteralOrName(Names names) {
  const TokenType keyword = cur_->type;
  std::string keyword_literal = cur_->literal;
  NextToken();
  if (!CurIs(TokenType::kString)) {
    // Without a string after it the keyword names a column.
    std::string name = ToLower(keyword_literal);
    if (names == Names::kFolded && CurIs(TokenType::kDot)) {
      NextToken();
      if (!IsNameToken(cur_->type)) {
        return Failf("expected column name after '.', got {}", cur_->literal);
      }
      std::string column = FoldedName(*cur_);
      NextToken();
      return Identifier{name + "." + column, std::move(column), std::move(name)};
    }
    // In a condition a dot after it is left alone.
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

Expected<Expression> Parser::ParseFunctionCall(Names names) {
  FunctionCall call;
  std::string upper = cur_->literal;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  call.name = std::move(upper);
  NextToken();  // onto "("
  if (nesting_ >= kMaxExpressionNesting) {
    return Failf("expression nesting exceeds {} levels", kMaxExpressionNesting);
  }
  ++nesting_;
  NextToken();
  last_depth_ = 0;
  if (CurIs(TokenType::kAsterisk)) {
    call.star = true;
    NextToken();
  } else if (!CurIs(TokenType::kParenClose)) {
    if (CurIsWord("DISTINCT") && StartsOperand(peek_->type)) {
      call.distinct = true;
      NextToken();
    }
    if (Status listed = ParseExpressionList(names, &call.arguments); !listed) {
      return Fail(std::move(listed).error());
    }
  }
  --nesting_;
  if (!CurIs(TokenType::kParenClose)) return Failf("expected ), got {}", cur_->literal);
  NextToken();
  return call;
}

Status Parser::ParseExpressionList(Names names, std::vector<Expression>* out) {
  int depth = 0;
  while (true) {
    Expected<Expression> item = ParseExpression(names);
    if (!item) return Fail(std::move(item).error());
    depth = std::max(depth, last_depth_);
    out->push_back(std::move(*item));
    if (!CurIs(TokenType::kComma)) break;
    NextToken();
  }
  last_depth_ = depth;
  return Ok();
}

Expected<std::vector<Expression>> Parser::ParseInList(Names names) {
  if (!CurIs(TokenType::kParenOpen)) return Failf("expected ( after IN, got {}", cur_->literal);
  if (nesting_ >= kMaxExpressionNesting) {
    return Failf("expression nesting exceeds {} levels", kMaxExpressionNesting);
  }
  ++nesting_;
  NextToken();
  std::vector<Expression> items;
  if (Status listed = ParseExpressionList(names, &items); !listed) {
    return Fail(std::move(listed).error());
  }
  --nesting_;
  if (!CurIs(TokenType::kParenClose)) return Failf("expected ), got {}", cur_->literal);
  NextToken();
  return items;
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
  std::string first = FoldedName(*cur_);
  NextToken();
  if (!CurIs(TokenType::kDot)) return Identifier{first, first, ""};
  NextToken();
  if (!IsNameToken(cur_->type)) {
    return Failf("expected column name after '.', got {}", cur_->literal);
  }
  std::string column = FoldedName(*cur_);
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

Expected<std::vector<Expression>> Parser::ParseExpressions(Names names) {
  std::vector<Expression> expressions;
  while (true) {
    Expected<Expression> expression = ParseExpression(names);
    if (!expression) return Fail(std::move(expression).error());
    expressions.push_back(std::move(*expression));
    if (!CurIs(TokenType::kComma)) return expressions;
    NextToken();
  }
}

}  // namespace kelvane::sql::internal

namespace kelvane::sql {

Expected<Literal> LiteralOfToken(const Token& token) {
  if (token.type == TokenType::kString) return internal::StringLiteral(token.literal);
  if (token.type == TokenType::kNumber) return internal::NumberLiteral(token.literal, false);
  return Failf("not a literal: {}", token.literal);
}

}  // namespace kelvane::sql
