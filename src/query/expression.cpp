/*
 * Binding turns a parsed SQL expression into a flat vector of nodes that refer to each other by
 * index, and evaluation later walks those nodes for each row or group. The binder appends operands
 * before the operator that uses them and works out the result type on the way; BindExpression then
 * records which node is the root. A node reads a column, a constant, a group key, an aggregate
 * result or a pair of conditions, or it computes from other nodes. Evaluation reports a failure
 * through the EvalContext and returns a missing cell, so the caller has to look at context.error
 * after evaluating. Names are resolved against the scope's tables by rules that depend on whether
 * a condition, a select list or another clause asks.
 */
#include "query/expression.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

#include "query/aggregate.h"
#include "query/bound_condition.h"
#include "query/predicate.h"
#include "value/column_type.h"

namespace kelvane::query {

namespace {

using value::Cell;

constexpr std::string_view kTextType = value::kTypeText;

// Any operator text not listed becomes kConcat, so comparisons have to be sent to BindCondition
// before this is called.
BoundExpression::Op ArithmeticOp(std::string_view op) {
  if (op == "+") return BoundExpression::Op::kAdd;
  if (op == "-") return BoundExpression::Op::kSubtract;
  if (op == "*") return BoundExpression::Op::kMultiply;
  if (op == "/") return BoundExpression::Op::kDivide;
  if (op == "%") return BoundExpression::Op::kModulo;
  return BoundExpression::Op::kConcat;
}

// Used for error messages only. EvaluateNode handles concatenation before it can report an operand
// type, so the text shown there is one of the five arithmetic signs.
const char* OpText(BoundExpression::Op op) {
  switch (op) {
    case BoundExpression::Op::kAdd:
      return "+";
    case BoundExpression::Op::kSubtract:
      return "-";
    case BoundExpression::Op::kMultiply:
      return "*";
    case BoundExpression::Op::kDivide:
      return "/";
    case BoundExpression::Op::kModulo:
      return "%";
    default:
      return "||";
  }
}

bool IsNumericType(std::string_view type) {
  return type == value::kTypeInt || type == value::kTypeFloat;
}

// The type of `left` op `right`: text for ||; for numbers an integer when both are integers,
// else a float.
std::string ArithmeticType(BoundExpression::Op op, std::string_view left, std::string_view right) {
  if (op == BoundExpression::Op::kConcat) return std::string(kTextType);
  // One float side decides the type whatever the other side is. Without a float the result is
  // typed integer, even for text + int; the operand values themselves are checked at evaluation.
  if (left == value::kTypeFloat || right == value::kTypeFloat) {
    return std::string(value::kTypeFloat);
  }
  if (left == value::kTypeInt && right == value::kTypeInt) return std::string(value::kTypeInt);
  return std::string(IsNumericType(left) ? right : left) == value::kTypeFloat
             ? std::string(value::kTypeFloat)
             : std::string(value::kTypeInt);
}

Cell IntegerResult(std::int64_t value) { return Cell::Int(value); }

// `a` op `b` for two numbers, at least one of them a float.
Cell FloatArithmetic(BoundExpression::Op op, double a, double b, EvalContext& context) {
  switch (op) {
    case BoundExpression::Op::kAdd:
      return Cell::Float(a + b);
    case BoundExpression::Op::kSubtract:
      return Cell::Float(a - b);
    case BoundExpression::Op::kMultiply:
      return Cell::Float(a * b);
    case BoundExpression::Op::kDivide:
      // The test also catches -0.0, which compares equal to 0. Without it the division would give
      // an infinity or NaN instead of an error.
      if (b == 0) {
        context.Fail("division by zero");
        return Cell();
      }
      return Cell::Float(a / b);
    // Modulo arrives here as soon as one side is a float, so 5 % 2.0 fails although 5 % 2 gives 1.
    default:
      context.Fail("cannot apply % to float64 values");
      return Cell();
  }
}

// `a` op `b` for two integers, exact or failing.
Cell IntegerArithmetic(BoundExpression::Op op, std::int64_t a, std::int64_t b,
                       EvalContext& context) {
  std::int64_t result = 0;
  bool overflow = false;
  switch (op) {
    // The builtins return true when the exact result does not fit in 64 bits. The wrapped value
    // they leave in `result` is not returned, because the overflow check after the switch comes
    // first.
    case BoundExpression::Op::kAdd:
      overflow = __builtin_add_overflow(a, b, &result);
      break;
    case BoundExpression::Op::kSubtract:
      overflow = __builtin_sub_overflow(a, b, &result);
      break;
    case BoundExpression::Op::kMultiply:
      overflow = __builtin_mul_overflow(a, b, &result);
      break;
    case BoundExpression::Op::kDivide:
      if (b == 0) {
        context.Fail("division by zero");
        return Cell();
      }
      // The lowest int64 divided by -1 would be 2^63, one more than the highest int64. That
      // division is undefined in C++, so it is detected before dividing. Other quotients are cut
      // toward zero: -7 / 2 gives -3.
      overflow = a == std::numeric_limits<std::int64_t>::min() && b == -1;
      if (!overflow) result = a / b;
      break;
    case BoundExpression::Op::kModulo:
      if (b == 0) {
        context.Fail("division by zero");
        return Cell();
      }
      // Every integer leaves remainder 0 for -1, but computing it for the lowest int64 is
      // undefined in C++, so -1 never reaches the % operator. Otherwise the sign follows the
      // dividend: -7 % 3 gives -1.
      result = b == -1 ? 0 : a % b;
      break;
    default:
      break;
  }
  if (overflow) {
    context.Fail("integer out of range");
    return Cell();
  }
  return IntegerResult(result);
}

constexpr std::string_view kCharArguments = "CHAR takes code points: integers from 0 to 1114111";

// Appends the UTF-8 form of `code_point`, which is a Unicode scalar value.
void AppendUtf8(std::string* out, std::uint32_t code_point) {
  // The lead byte holds the top bits and each later byte six more. 0x20AC takes the three-byte
  // branch: 0x20AC >> 12 is 2, giving E2; the middle six bits are 0x02, giving 82; the low six are
  // 0x2C, giving AC.
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// CHAR of one argument.
Cell CharOf(const Cell& operand, EvalContext& context) {
  // A missing or NULL argument gives a missing cell, not an error, as it does for the other
  // operators.
  if (operand.is_absent() || operand.is_null()) return Cell();
  if (!operand.is_int()) {
    context.Fail(fmt::format("{}, got {}", kCharArguments, value::TypeName(operand)));
    return Cell();
  }
  const std::int64_t code_point = operand.AsInt();
  // 0xD800 to 0xDFFF are surrogates, which are not scalar values and have no UTF-8 form. This
  // check upholds what AppendUtf8 requires and makes the narrowing to 32 bits lossless.
  if (code_point < 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    context.Fail(fmt::format("{}, got {}", kCharArguments, code_point));
    return Cell();
  }
  std::string text;
  AppendUtf8(&text, static_cast<std::uint32_t>(code_point));
  return Cell::Text(text);
}

void AppendTextForm(std::string* out, const Cell& cell) {
  if (cell.is_text()) {
    out->append(cell.AsText());
  } else {
    value::AppendCell(out, cell);
  }
}

}  // namespace

// Binds one expression tree into the nodes of a BoundExpression.
class ExpressionBinder {
 public:
  // Both references are kept, so the context and the output must outlive the binder.
  ExpressionBinder(const BindContext& context, BoundExpression& out)
      : context_(context), out_(out) {}

  // Binds `expression`; returns its node, its type in `*type`.
  Expected<std::uint32_t> Bind(const sql::Expression& expression, std::string* type) {
    // Group keys are tried before the expression is taken apart. With GROUP BY a + b, the whole a
    // + b has to match here; binding a and b separately would end in the "must appear in the GROUP
    // BY clause" error. Each recursive call tries again, so (a + b) * 2 finds the key one level
    // down.
    if (context_.grouping != nullptr) {
      if (std::optional<std::size_t> key =
              context_.grouping->FindKey(expression, *context_.scope)) {
        *type = context_.grouping->key_type(*key);
        BoundExpression::Node node;
        node.op = BoundExpression::Op::kGroupKey;
        node.index = static_cast<std::uint32_t>(*key);
        return Add(std::move(node));
      }
    }
    if (const auto* identifier = expression.As<sql::Identifier>()) {
      return BindIdentifier(*identifier, type);
    }
    if (const auto* literal = expression.As<sql::Literal>()) {
      *type = std::string(LiteralType(*literal));
      BoundExpression::Node node;
      node.op = BoundExpression::Op::kConstant;
      // A NULL literal leaves the constant as a default cell, the same missing value that the
      // operators return for unknown operands.
      if (literal->kind != sql::LiteralKind::kNull) node.constant = Cell::FromValue(literal->value);
      return Add(std::move(node));
    }
    if (const auto* unary = expression.As<sql::UnaryExpression>()) {
      // The whole expression is passed on, not the operand, so the NOT is part of the condition
      // that gets built.
      if (unary->op == "NOT") return BindCondition(expression, type);
      std::string operand_type;
      Expected<std::uint32_t> operand = Bind(*unary->operand, &operand_type);
      if (!operand) return operand;
      // Unary plus adds no node: the operand's node and type stand for it, and the operand is not
      // checked to be a number.
      if (unary->op == "+") {
        *type = operand_type;
        return operand;
      }
      *type = operand_type == value::kTypeFloat ? std::string(value::kTypeFloat)
                                                : std::string(value::kTypeInt);
      BoundExpression::Node node;
      node.op = BoundExpression::Op::kNegate;
      node.left = *operand;
      return Add(std::move(node));
    }
    if (const auto* binary = expression.As<sql::BinaryExpression>()) {
      // Comparisons yield true, false or unknown, so they are bound as conditions and do not
      // become arithmetic nodes.
      if (binary->IsComparison()) return BindCondition(expression, type);
      std::string left_type;
      std::string right_type;
      Expected<std::uint32_t> left = Bind(*binary->left, &left_type);
      if (!left) return left;
      Expected<std::uint32_t> right = Bind(*binary->right, &right_type);
      if (!right) return right;
      BoundExpression::Node node;
      node.op = ArithmeticOp(binary->op);
      node.left = *left;
      node.right = *right;
      *type = ArithmeticType(node.op, left_type, right_type);
      return Add(std::move(node));
    }
    if (const auto* call = expression.As<sql::FunctionCall>()) {
      if (call->name == "CHAR") return BindChar(*call, type);
      return BindAggregate(*call, type);
    }
    // AND, OR, IS NULL, IN, BETWEEN, LIKE: conditions used as values.
    return BindCondition(expression, type);
  }

 private:
  // Returns an index and not a pointer, since the vector may move its nodes when it grows. It does
  // not fail itself; the Expected type lets the bind functions return its result directly.
  Expected<std::uint32_t> Add(BoundExpression::Node node) {
    out_.nodes_.push_back(std::move(node));
    return static_cast<std::uint32_t>(out_.nodes_.size() - 1);
  }

  Expected<std::uint32_t> BindIdentifier(const sql::Identifier& identifier, std::string* type) {
    // Checked before the scope is used, so a context without names is refused whatever the
    // identifier says.
    if (!context_.allow_names) return Fail("only literals supported in VALUES");
    // Bind has already compared this name with the group keys, so a name that gets here under
    // grouping is not one of them.
    if (context_.grouping != nullptr) {
      return Failf(
          "column \"{}\" must appear in the GROUP BY clause or be used in an aggregate function",
          identifier.String());
    }
    Expected<BoundName> name = BindName(*context_.scope, identifier, context_.names);
    if (!name) return Fail(std::move(name).error());
    *type = context_.names == NameStyle::kCondition ? ConditionColumnType(*name)
                                                    : ListColumnType(*context_.scope, identifier);
    out_.reads_rows_ = true;
    BoundExpression::Node node;
    node.op = BoundExpression::Op::kColumn;
    node.name = *std::move(name);
    return Add(std::move(node));
  }

  // The type of a name a condition reads: its first source's column type.
  std::string ConditionColumnType(const BoundName& name) const {
    // A name that found no source still binds: it reads as missing and is typed as text.
    if (name.empty()) return std::string(kTextType);
    const SlotRef& ref = name.sources().front();
    const storage::Table& table = *context_.scope->table(ref.side).table;
    // An extra slot is not looked up in the schema and counts as text.
    if (table.is_extra_slot(ref.slot)) return std::string(kTextType);
    const storage::Column* column = table.schema().FindColumn(table.slot_name(ref.slot));
    return column != nullptr ? column->type.name() : std::string(kTextType);
  }

  // CHAR(a, b, ...) as CHAR(a) || CHAR(b) || ...; CHAR() as the empty text.
  Expected<std::uint32_t> BindChar(const sql::FunctionCall& call, std::string* type) {
    if (call.star || call.distinct) return Fail(std::string(kCharArguments));
    *type = std::string(kTextType);
    // Builds a left-leaning chain. For CHAR(72, 105) with plain literals in an empty expression,
    // node 0 is 72, node 1 its character, node 2 is 105, node 3 its character, and node 4 joins 1
    // and 3. A NULL among several arguments makes the whole text missing, because concatenation
    // with a missing side is missing.
    std::optional<std::uint32_t> joined;
    for (const sql::Expression& argument : call.arguments) {
      std::string argument_type;
      Expected<std::uint32_t> code_point = Bind(argument, &argument_type);
      if (!code_point) return code_point;
      BoundExpression::Node character;
      character.op = BoundExpression::Op::kChar;
      character.left = *code_point;
      Expected<std::uint32_t> added = Add(std::move(character));
      if (!added) return added;
      if (!joined) {
        joined = *added;
        continue;
      }
      BoundExpression::Node concat;
      concat.op = BoundExpression::Op::kConcat;
      concat.left = *joined;
      concat.right = *added;
      Expected<std::uint32_t> both = Add(std::move(concat));
      if (!both) return both;
      joined = *both;
    }
    if (joined) return *joined;
    // Without arguments there is no node to return, so a constant is added; it is an empty text,
    // which is distinct from a missing value.
    BoundExpression::Node empty;
    empty.op = BoundExpression::Op::kConstant;
    empty.constant = Cell::Text("");
    return Add(std::move(empty));
  }

  Expected<std::uint32_t> BindAggregate(const sql::FunctionCall& call, std::string* type) {
    // The name is checked before the grouping, so an unknown function is reported as such even in
    // a clause that allows no aggregates.
    if (!IsAggregateName(call.name)) return Failf("unknown function: {}", call.name);
    if (context_.grouping == nullptr) {
      return Failf("aggregate functions are not allowed in {}", context_.clause);
    }
    // The grouping owns the aggregate and the node keeps only its index, which must match the
    // position of its result in context.aggregates during evaluation.
    Expected<std::size_t> index = context_.grouping->AddAggregate(call, *context_.scope);
    if (!index) return Fail(std::move(index).error());
    *type = context_.grouping->aggregate_type(*index);
    BoundExpression::Node node;
    node.op = BoundExpression::Op::kAggregate;
    node.index = static_cast<std::uint32_t>(*index);
    return Add(std::move(node));
  }

  // A condition used as a value: true, false, or missing while unknown. Its negation is bound
  // beside it, to tell false from unknown.
  Expected<std::uint32_t> BindCondition(const sql::Expression& expression, std::string* type) {
    Expected<Condition> holds = BuildCondition(&expression, context_.clause);
    if (!holds) return Fail(std::move(holds).error());
    // The expression is cloned because the negation needs an operand of its own and the caller's
    // tree is const.
    const sql::Expression negated = sql::Expression::Unary("NOT", expression.Clone());
    Expected<Condition> fails = BuildCondition(&negated, context_.clause);
    if (!fails) return Fail(std::move(fails).error());
    Expected<BoundCondition> bound_holds = BoundCondition::Bind(*holds, context_);
    if (!bound_holds) return Fail(std::move(bound_holds).error());
    Expected<BoundCondition> bound_fails = BoundCondition::Bind(*fails, context_);
    if (!bound_fails) return Fail(std::move(bound_fails).error());
    *type = std::string(value::kTypeBool);
    // Set without looking inside the condition, so even one made of constants, such as 1 = 1,
    // marks the expression as reading rows.
    out_.reads_rows_ = true;
    BoundExpression::Node node;
    node.op = BoundExpression::Op::kCondition;
    node.condition = std::make_shared<const BoundCondition>(*std::move(bound_holds));
    node.negated_condition = std::make_shared<const BoundCondition>(*std::move(bound_fails));
    return Add(std::move(node));
  }

  const BindContext& context_;
  BoundExpression& out_;
};

BoundExpression::BoundExpression(BoundExpression&&) noexcept = default;
BoundExpression& BoundExpression::operator=(BoundExpression&&) noexcept = default;
BoundExpression::~BoundExpression() = default;

// Null unless the root is a column. Since unary plus leaves no node, +a counts as the column a.
// The pointer leads into this expression's nodes and must not be used after they are gone.
const BoundName* BoundExpression::name() const {
  const Node& root = nodes_[root_];
  return root.op == Op::kColumn ? &root.name : nullptr;
}

// A NULL literal gives a pointer to a missing cell, not a null pointer. Only the root counts: 1 +
// 2 is not folded and gives null.
const value::Cell* BoundExpression::constant() const {
  const Node& root = nodes_[root_];
  return root.op == Op::kConstant ? &root.constant : nullptr;
}

bool BoundExpression::ReadsSidesBelow(std::uint32_t sides) const {
  // The nodes are scanned as a flat list because one read outside the given sides is enough to
  // answer false. Constants, group keys and aggregates read no column here and do not count.
  for (const Node& node : nodes_) {
    if (node.op == Op::kColumn && !node.name.OnSidesBelow(sides)) return false;
    if (node.op == Op::kCondition) {
      // Both forms are checked, since evaluation falls back to the negated one whenever the first
      // does not match.
      for (const BoundCondition* condition : {node.condition.get(), node.negated_condition.get()}) {
        for (const BoundCondition::Step& step : condition->steps()) {
          if (step.test != nullptr ? !step.test->ReadsSidesBelow(sides)
                                   : !step.name.OnSidesBelow(sides)) {
            return false;
          }
        }
      }
    }
  }
  return true;
}

Cell BoundExpression::EvaluateNode(std::uint32_t index, const RowRef& row,
                                   EvalContext& context) const {
  // Leaves and one-operand nodes return from inside the switch; the two-operand operators leave it
  // and share the code below.
  const Node& node = nodes_[index];
  switch (node.op) {
    case Op::kColumn: {
      // A name with nothing to read in this row gives a missing cell, not an error.
      const Cell* cell = node.name.Read(row);
      return cell != nullptr ? *cell : Cell();
    }
    case Op::kConstant:
      return node.constant;
    case Op::kGroupKey:
      // The caller must have put the current group's keys into the context first, as
      // Collector::Finish does before it stages each group.
      return context.group_keys[node.index];
    case Op::kAggregate:
      return context.aggregates[node.index];
    case Op::kCondition:
      // For x = 1 with x = 2, the first test fails and the negation matches, giving false. With x
      // NULL neither matches, and the value is missing.
      if (node.condition->Matches(row, context)) return Cell::Bool(true);
      if (node.negated_condition->Matches(row, context)) return Cell::Bool(false);
      return Cell();
    case Op::kNegate: {
      const Cell operand = EvaluateNode(node.left, row, context);
      if (operand.is_absent() || operand.is_null()) return Cell();
      if (operand.is_float()) return Cell::Float(-operand.AsFloat());
      if (operand.is_int()) {
        // The lowest int64 has no positive counterpart in 64 bits, so negating it would overflow.
        if (operand.AsInt() == std::numeric_limits<std::int64_t>::min()) {
          context.Fail("integer out of range");
          return Cell();
        }
        return Cell::Int(-operand.AsInt());
      }
      context.Fail(fmt::format("cannot negate a {} value", value::TypeName(operand)));
      return Cell();
    }
    case Op::kChar:
      return CharOf(EvaluateNode(node.left, row, context), context);
    default:
      break;
  }
  // Both sides are evaluated before either is tested for NULL, so NULL + 1 / 0 still records the
  // division by zero.
  const Cell left = EvaluateNode(node.left, row, context);
  const Cell right = EvaluateNode(node.right, row, context);
  // This comes before the type checks: NULL + 'x' is missing and does not fail for its text
  // operand.
  if (left.is_absent() || left.is_null() || right.is_absent() || right.is_null()) return Cell();
  // Concatenation is handled ahead of the number check because it accepts operands of other types
  // and writes them in text form.
  if (node.op == Op::kConcat) {
    std::string text;
    AppendTextForm(&text, left);
    AppendTextForm(&text, right);
    return Cell::Text(text);
  }
  if (!left.is_number() || !right.is_number()) {
    context.Fail(fmt::format("cannot apply {} to {} and {}", OpText(node.op), value::TypeName(left),
                             value::TypeName(right)));
    return Cell();
  }
  // Two integers stay in exact integer arithmetic, so 7 / 2 is 3 while 7 / 2.0 is 3.5.
  if (left.is_int() && right.is_int()) {
    return IntegerArithmetic(node.op, left.AsInt(), right.AsInt(), context);
  }
  // A double holds integers exactly only up to 2^53, so a larger one may be rounded here:
  // 9007199254740993 becomes 9007199254740992.
  const double a = left.is_int() ? static_cast<double>(left.AsInt()) : left.AsFloat();
  const double b = right.is_int() ? static_cast<double>(right.AsInt()) : right.AsFloat();
  return FloatArithmetic(node.op, a, b, context);
}

Expected<BoundExpression> BindExpression(const sql::Expression& expression,
                                         const BindContext& context) {
  BoundExpression bound;
  ExpressionBinder binder(context, bound);
  // The binder fills the nodes and the type of `bound` directly. The root is known only once the
  // whole tree is bound; on failure the partly filled expression is dropped.
  Expected<std::uint32_t> root = binder.Bind(expression, &bound.type_);
  if (!root) return Fail(std::move(root).error());
  bound.root_ = *root;
  return bound;
}

std::string_view LiteralType(const sql::Literal& literal) {
  switch (literal.kind) {
    case sql::LiteralKind::kInt:
      return value::kTypeInt;
    case sql::LiteralKind::kFloat:
      return value::kTypeFloat;
    case sql::LiteralKind::kBool:
      return value::kTypeBool;
    case sql::LiteralKind::kDate:
      return value::kTypeDate;
    case sql::LiteralKind::kTime:
      return value::kTypeTime;
    case sql::LiteralKind::kEmail:
      return value::kTypeEmail;
    case sql::LiteralKind::kString:
    // NULL has no type of its own and is labelled text. ArithmeticType still types NULL + 1 as
    // integer.
    case sql::LiteralKind::kNull:
      break;
  }
  return value::kTypeText;
}

namespace {

// The qualifier as the scope knows it: an alias written in another letter case becomes the
// alias.
std::string CanonicalQualifier(const Scope& scope, const std::string& qualifier) {
  const int side = scope.SideOf(qualifier);
  // An unknown qualifier, or one whose table has no alias, is returned as written.
  if (side < 0 || scope.table(static_cast<std::size_t>(side)).alias.empty()) return qualifier;
  return scope.table(static_cast<std::size_t>(side)).qualifier;
}

}  // namespace

Expected<BoundName> BindName(const Scope& scope, const sql::Identifier& name, NameStyle names) {
  BoundName bound;
  if (names == NameStyle::kCondition) {
    // A qualified name finds its own key first, then the bare column.
    if (!name.table.empty()) {
      // Order matters: the qualified source goes in first, and ConditionColumnType takes its type
      // from the first source.
      bound.Append(scope.Lookup(CanonicalQualifier(scope, name.table) + "." + name.value));
    }
    bound.Append(scope.Lookup(name.value));
    return bound;
  }
  if (!scope.joined()) {
    // A reference to another table finds nothing in this one.
    if (!name.table.empty() && scope.SideOf(name.table) < 0) return bound;
    // With a single table, a qualifier that names it has done its work, so only the bare column is
    // looked up.
    bound.Append(scope.Lookup(name.value));
    return bound;
  }
  if (!name.table.empty()) {
    // Unlike the condition style, a qualified name in a join does not fall back to the bare
    // column.
    bound.Append(scope.Lookup(CanonicalQualifier(scope, name.table) + "." + name.value));
    return bound;
  }
  // Counts the joined tables whose schema has the column. More than one is an error only in the
  // list style; other styles keep every source found, the direct lookup ahead of the search.
  std::size_t owners = 0;
  for (std::size_t side = 0; side < scope.size(); ++side) {
    if (scope.table(side).table->schema().FindColumn(name.value) != nullptr) ++owners;
  }
  if (owners > 1 && names == NameStyle::kList) {
    return Failf("ambiguous column name: {}", name.value);
  }
  bound.Append(scope.Lookup(name.value));
  bound.Append(scope.Search(name.value));
  return bound;
}

std::string ListColumnType(const Scope& scope, const sql::Identifier& column) {
  const auto type_in = [&](std::size_t side) -> const storage::Column* {
    return scope.table(side).table->schema().FindColumn(column.value);
  };
  // In a join, a known qualifier settles the matter: if that table lacks the column the type is
  // text, even when another table has a column of that name. An unknown qualifier falls through to
  // the search below.
  if (scope.joined() && !column.table.empty()) {
    const int side = scope.SideOf(column.table);
    if (side >= 0) {
      const storage::Column* found = type_in(static_cast<std::size_t>(side));
      return found != nullptr ? found->type.name() : std::string(kTextType);
    }
  }
  // The first table in side order that has the column decides the type, so the FROM table wins
  // over joined ones.
  for (std::size_t side = 0; side < scope.size(); ++side) {
    if (const storage::Column* found = type_in(side)) return found->type.name();
  }
  return std::string(kTextType);
}

}  // namespace kelvane::query
