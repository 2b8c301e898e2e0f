#include "query/predicate.h"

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

// A logical node whose operands are being built.
struct Frame {
  const sql::LogicalExpression* node;
  Connective connective;
  std::size_t on_true;      // labels of the node's own targets
  std::size_t on_false;     //
  std::size_t right_start;  // label resolved once the right operand's first comparison is known
  bool in_right;            // building the right operand (else the left)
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

}  // namespace

Expected<Condition::Comparison> Condition::BuildComparison(const sql::Expression* expression) {
  const sql::BinaryExpression* binary =
      expression == nullptr ? nullptr : expression->As<sql::BinaryExpression>();
  if (binary == nullptr) {
    return Failf("unsupported expression type in WHERE clause: {}",
                 expression == nullptr ? std::string_view("<nil>") : expression->KindName());
  }
  const sql::Identifier* name =
      binary->left == nullptr ? nullptr : binary->left->As<sql::Identifier>();
  if (name == nullptr) return Fail("left side of comparison must be an identifier");
  const sql::Literal* literal =
      binary->right == nullptr ? nullptr : binary->right->As<sql::Literal>();
  if (literal == nullptr) return Fail("right side of comparison must be a literal");

  Comparison comparison;
  if (!name->table.empty()) comparison.qualified_key = name->table + "." + name->value;
  comparison.column = name->value;
  comparison.op = value::ParseCompareOp(binary->op);
  comparison.target = literal->value;
  return comparison;
}

Expected<Condition> BuildCondition(const sql::Expression* expression) {
  // Jump targets are first recorded as labels, since the first comparison of a right operand is
  // known only once its left sibling is complete. Labels 0 and 1 are the two answers.
  std::vector<std::size_t> labels = {Condition::kAnswerTrue, Condition::kAnswerFalse};
  Condition condition;
  std::vector<Condition::Comparison>& steps = condition.steps_;
  std::vector<Frame> frames;

  const sql::Expression* current = expression;
  std::size_t on_true = 0;
  std::size_t on_false = 1;
  for (;;) {
    // Down the left spine of logical nodes: the left operand of AND goes on to the right
    // operand when it holds and answers the node's false target when not; the left operand of
    // OR the reverse.
    while (current != nullptr && current->Is<sql::LogicalExpression>()) {
      const auto* node = current->As<sql::LogicalExpression>();
      const Connective connective = ConnectiveOf(node->op);
      const std::size_t right_start = labels.size();
      labels.push_back(0);
      frames.push_back(Frame{node, connective, on_true, on_false, right_start, false});
      if (connective == Connective::kOr) {
        on_false = right_start;
      } else {
        // An unsupported keyword fails the build once both operands are built, so its targets
        // never matter.
        on_true = right_start;
      }
      current = node->left.get();
    }

    Expected<Condition::Comparison> comparison = Condition::BuildComparison(current);
    if (!comparison) {
      return Fail(NestedError(frames, frames.size(), comparison.error().message()));
    }
    comparison->on_true = on_true;
    comparison->on_false = on_false;
    steps.push_back(std::move(*comparison));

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
    current = parent.node->right.get();
  }

  for (Condition::Comparison& step : steps) {
    step.on_true = labels[step.on_true];
    step.on_false = labels[step.on_false];
  }
  return condition;
}

Expected<Predicate> BuildPredicate(const sql::Expression* expression) {
  Expected<Condition> condition = BuildCondition(expression);
  if (!condition) return Fail(std::move(condition).error());
  return Predicate(*std::move(condition));
}

}  // namespace kelvane::query
