#include "query/predicate.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>
#include <utility>

namespace kelvane::query {

namespace {

enum class Connective { kAnd, kOr, kUnsupported };

bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

Connective ConnectiveOf(std::string_view op) {
  if (EqualsIgnoringCase(op, "AND")) return Connective::kAnd;
  if (EqualsIgnoringCase(op, "OR")) return Connective::kOr;
  return Connective::kUnsupported;
}

// Under NOT, AND becomes OR and OR becomes AND.
Connective Negate(Connective connective) {
  switch (connective) {
    case Connective::kAnd:
      return Connective::kOr;
    case Connective::kOr:
      return Connective::kAnd;
    case Connective::kUnsupported:
      break;
  }
  return Connective::kUnsupported;
}

bool IsNot(const sql::Expression& expression) {
  const auto* unary = expression.As<sql::UnaryExpression>();
  return unary != nullptr && unary->op == "NOT";
}

// A logical node whose operands are being built.
struct Frame {
  const sql::LogicalExpression* node;
  Connective connective;    // after any NOT above it
  std::size_t on_true;      // labels of the node's own targets
  std::size_t on_false;     //
  std::size_t right_start;  // label resolved once the right operand's first test is known
  bool in_right;            // building the right operand (else the left)
  bool negated;             // a NOT applies to the node
};

constexpr std::string_view kLeftPrefix = "failed to build left predicate: ";
constexpr std::string_view kRightPrefix = "failed to build right predicate: ";

// The message a node-by-node build would give: one prefix per enclosing logical node among the
// first `depth` frames, outermost first.
Error NestedError(const std::vector<Frame>& frames, std::size_t depth, std::string_view message) {
  std::size_t length = message.size();
  for (std::size_t i = 0; i < depth; ++i) {
    length += frames[i].in_right ? kRightPrefix.size() : kLeftPrefix.size();
  }
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < depth; ++i) text += frames[i].in_right ? kRightPrefix : kLeftPrefix;
  text += message;
  return Error(std::move(text));
}

// The comparison operator that reads the same with its operands swapped.
value::CompareOp Mirrored(value::CompareOp op) {
  switch (op) {
    case value::CompareOp::kLess:
      return value::CompareOp::kGreater;
    case value::CompareOp::kGreater:
      return value::CompareOp::kLess;
    case value::CompareOp::kLessEqual:
      return value::CompareOp::kGreaterEqual;
    case value::CompareOp::kGreaterEqual:
      return value::CompareOp::kLessEqual;
    default:
      return op;
  }
}

// A literal a simple comparison can hold: written in the statement, and not NULL.
const sql::Literal* PlainLiteral(const sql::Expression& expression) {
  const sql::Literal* literal = expression.As<sql::Literal>();
  if (literal == nullptr || literal->parameter || literal->kind == sql::LiteralKind::kNull) {
    return nullptr;
  }
  return literal;
}

// Whether the test is written in its negated form (IS NOT NULL, NOT IN, ...).
bool WrittenNegated(const sql::Expression& expression) {
  if (const auto* is_null = expression.As<sql::IsNullExpression>()) return is_null->negated;
  if (const auto* in = expression.As<sql::InExpression>()) return in->negated;
  if (const auto* between = expression.As<sql::BetweenExpression>()) return between->negated;
  if (const auto* like = expression.As<sql::LikeExpression>()) return like->negated;
  return false;
}

// The test for a leaf of the tree, or the message of why it cannot be one.
Expected<Condition::Test> BuildTest(const sql::Expression* expression, bool negated,
                                    std::string_view clause) {
  if (expression == nullptr) {
    return Failf("unsupported expression type in {} clause: <nil>", clause);
  }
  const auto* binary = expression->As<sql::BinaryExpression>();
  const bool is_test =
      (binary != nullptr && binary->IsComparison()) || expression->Is<sql::IsNullExpression>() ||
      expression->Is<sql::InExpression>() || expression->Is<sql::BetweenExpression>() ||
      expression->Is<sql::LikeExpression>();
  if (!is_test) {
    return Failf("unsupported expression type in {} clause: {}", clause, expression->KindName());
  }
  Condition::Test test;
  test.leaf = std::make_shared<const sql::Expression>(expression->Clone());
  // IS NOT NULL, NOT IN, NOT BETWEEN and NOT LIKE are tests of the plain form, negated: the test
  // evaluates the plain form, and the negation follows the rules of NOT.
  test.negated = negated != WrittenNegated(*expression);
  if (binary != nullptr) {
    const sql::Identifier* name = binary->left->As<sql::Identifier>();
    const sql::Literal* literal = PlainLiteral(*binary->right);
    value::CompareOp op = value::ParseCompareOp(binary->op);
    if (name == nullptr && literal == nullptr) {
      // Written the other way round: 5 < age reads as age > 5.
      name = binary->right->As<sql::Identifier>();
      literal = PlainLiteral(*binary->left);
      op = Mirrored(op);
    }
    if (name != nullptr && literal != nullptr) {
      test.simple = true;
      if (!name->table.empty()) test.qualified_key = name->table + "." + name->value;
      test.column = name->value;
      test.op = op;
      test.target = literal->value;
    }
  }
  return test;
}

}  // namespace

bool IsCondition(const sql::Expression& expression) {
  if (const auto* binary = expression.As<sql::BinaryExpression>()) return binary->IsComparison();
  if (const auto* unary = expression.As<sql::UnaryExpression>()) {
    return unary->op == "NOT";
  }
  return expression.Is<sql::LogicalExpression>() || expression.Is<sql::IsNullExpression>() ||
         expression.Is<sql::InExpression>() || expression.Is<sql::BetweenExpression>() ||
         expression.Is<sql::LikeExpression>();
}

Expected<Condition> BuildCondition(const sql::Expression* expression, std::string_view clause) {
  // Jump targets are first recorded as labels, since the first test of a right operand is known
  // only once its left sibling is complete. Labels 0 and 1 are the two answers.
  std::vector<std::size_t> labels = {Condition::kAnswerTrue, Condition::kAnswerFalse};
  Condition condition;
  std::vector<Condition::Test>& steps = condition.steps_;
  std::vector<Frame> frames;

  const sql::Expression* current = expression;
  bool negated = false;
  std::size_t on_true = 0;
  std::size_t on_false = 1;
  for (;;) {
    // Down the left spine of logical nodes and NOTs: the left operand of AND goes on to the
    // right operand when it holds and answers the node's false target when not; the left
    // operand of OR the reverse.
    while (current != nullptr && (current->Is<sql::LogicalExpression>() || IsNot(*current))) {
      if (IsNot(*current)) {
        negated = !negated;
        current = current->As<sql::UnaryExpression>()->operand.get();
        continue;
      }
      const auto* node = current->As<sql::LogicalExpression>();
      const Connective written = ConnectiveOf(node->op);
      const Connective connective = negated ? Negate(written) : written;
      const std::size_t right_start = labels.size();
      labels.push_back(0);
      frames.push_back(Frame{node, connective, on_true, on_false, right_start, false, negated});
      if (connective == Connective::kOr) {
        on_false = right_start;
      } else {
        // An unsupported keyword fails the build once both operands are built, so its targets
        // never matter.
        on_true = right_start;
      }
      current = node->left.get();
    }

    Expected<Condition::Test> test = BuildTest(current, negated, clause);
    if (!test) return Fail(NestedError(frames, frames.size(), test.error().message()));
    test->on_true = on_true;
    test->on_false = on_false;
    steps.push_back(std::move(*test));

    // Up past every logical node whose right operand is now complete, checking its keyword.
    while (!frames.empty() && frames.back().in_right) {
      const Frame& done = frames.back();
      if (done.connective == Connective::kUnsupported) {
        return Fail(NestedError(frames, frames.size() - 1,
                                "unsupported logical operator: " + done.node->op));
      }
      frames.pop_back();
    }
    if (frames.empty()) break;

    Frame& parent = frames.back();
    parent.in_right = true;
    labels[parent.right_start] = steps.size();
    on_true = parent.on_true;
    on_false = parent.on_false;
    negated = parent.negated;
    current = parent.node->right.get();
  }

  for (Condition::Test& step : steps) {
    step.on_true = labels[step.on_true];
    step.on_false = labels[step.on_false];
  }
  return condition;
}

std::optional<Condition> RetargetedCondition(const Condition& condition,
                                             const sql::Expression& expression) {
  Condition retargeted;
  retargeted.steps_.reserve(condition.size());
  // The leaves in the order BuildCondition takes them: left operands before right ones.
  std::vector<const sql::Expression*> pending = {&expression};
  while (!pending.empty()) {
    const sql::Expression* current = pending.back();
    pending.pop_back();
    if (current == nullptr) return std::nullopt;
    if (IsNot(*current)) {
      pending.push_back(current->As<sql::UnaryExpression>()->operand.get());
      continue;
    }
    if (const auto* node = current->As<sql::LogicalExpression>()) {
      pending.push_back(node->right.get());
      pending.push_back(node->left.get());
      continue;
    }
    const std::size_t i = retargeted.steps_.size();
    if (i == condition.size()) return std::nullopt;
    const Condition::Test& old = condition.steps()[i];
    if (!old.simple) return std::nullopt;
    Expected<Condition::Test> test = BuildTest(current, old.negated, "WHERE");
    if (!test || !test->simple || test->column != old.column ||
        test->qualified_key != old.qualified_key || test->op != old.op) {
      return std::nullopt;
    }
    test->on_true = old.on_true;
    test->on_false = old.on_false;
    retargeted.steps_.push_back(*std::move(test));
  }
  if (retargeted.size() != condition.size()) return std::nullopt;
  return retargeted;
}

Expected<Predicate> BuildPredicate(const sql::Expression* expression, std::string_view clause) {
  Expected<Condition> condition = BuildCondition(expression, clause);
  if (!condition) return Fail(std::move(condition).error());
  return Predicate(*std::move(condition));
}

}  // namespace kelvane::query
