/*
 * Turns a parsed condition into a flat list of steps, each naming the step or final answer to go
 * to when it holds and when it does not. Bind keeps the condition's own order, so those jump
 * numbers stay valid as indexes into the bound list. A step carries either a name, operator and
 * target or a bound test whose operands BindTest stores by position for Evaluate to read back.
 * Matches follows the jumps for one row, while MayHoldForLeft explores every path that tests on
 * side 0 leave open, so a join can drop a left row early.
 */
#include "query/bound_condition.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>

#include "value/text_pattern.h"

namespace kelvane::query {

namespace {

Truth Compare(const value::Cell& left, value::CompareOp op, const value::Cell& right) {
  // SQL's rule for every test but the plain comparison of a name with a literal (which keeps the
  // rule stored nulls always had): a null on either side leaves the answer unknown.
  if (left.is_absent() || right.is_absent() || left.is_null() || right.is_null()) {
    return Truth::kUnknown;
  }
  return value::CompareCells(left, op, right) ? Truth::kTrue : Truth::kFalse;
}

// False outranks unknown. For 5 BETWEEN 7 AND NULL the lower bound is false and the upper unknown,
// so the result is false and the negated test holds; checking unknown first would lose that.
Truth And(Truth a, Truth b) {
  if (a == Truth::kFalse || b == Truth::kFalse) return Truth::kFalse;
  if (a == Truth::kUnknown || b == Truth::kUnknown) return Truth::kUnknown;
  return Truth::kTrue;
}

// A value as LIKE reads it: its text, or the text form of another value.
std::string TextOf(const value::Cell& cell) {
  if (cell.is_text()) return std::string(cell.AsText());
  std::string text;
  value::AppendCell(&text, cell);
  return text;
}

}  // namespace

// Operand order is a contract with Evaluate: the tested operand goes first, then the right side,
// the list items, the low and high bounds, or the pattern.
Expected<BoundTest> BindTest(const sql::Expression& leaf, const BindContext& context) {
  BoundTest test;
  const auto bind = [&](const sql::Expression& operand) -> Status {
    Expected<BoundExpression> bound = BindExpression(operand, context);
    if (!bound) return Fail(std::move(bound).error());
    test.operands_.push_back(*std::move(bound));
    return Ok();
  };
  Status bound = Ok();
  if (const auto* binary = leaf.As<sql::BinaryExpression>()) {
    test.kind_ = BoundTest::Kind::kCompare;
    test.op_ = value::ParseCompareOp(binary->op);
    bound = bind(*binary->left);
    // Each further operand is bound only while the status is still good; otherwise a later success
    // would overwrite the first error, and the check after the branches would miss it.
    if (bound) bound = bind(*binary->right);
  } else if (const auto* is_null = leaf.As<sql::IsNullExpression>()) {
    test.kind_ = BoundTest::Kind::kIsNull;
    bound = bind(*is_null->operand);
  } else if (const auto* in = leaf.As<sql::InExpression>()) {
    test.kind_ = BoundTest::Kind::kIn;
    bound = bind(*in->operand);
    for (const sql::Expression& item : in->items) {
      if (bound) bound = bind(item);
    }
  } else if (const auto* between = leaf.As<sql::BetweenExpression>()) {
    test.kind_ = BoundTest::Kind::kBetween;
    bound = bind(*between->operand);
    if (bound) bound = bind(*between->low);
    if (bound) bound = bind(*between->high);
  } else if (const auto* like = leaf.As<sql::LikeExpression>()) {
    test.kind_ = BoundTest::Kind::kLike;
    bound = bind(*like->operand);
    if (bound) bound = bind(*like->pattern);
  } else {
    return Failf("unsupported expression type in {} clause: {}", context.clause, leaf.KindName());
  }
  if (!bound) return Fail(std::move(bound).error());
  return test;
}

Truth BoundTest::Evaluate(const RowRef& row, EvalContext& context) const {
  const value::Cell operand = operands_.front().Evaluate(row, context);
  switch (kind_) {
    case Kind::kCompare:
      return Compare(operand, op_, operands_[1].Evaluate(row, context));
    case Kind::kIsNull:
      // Never unknown, so negating the test gives a definite IS NOT NULL.
      return operand.is_absent() || operand.is_null() ? Truth::kTrue : Truth::kFalse;
    case Kind::kIn: {
      // Returns before the list is looked at, so a null operand is unknown even against an empty
      // list.
      if (operand.is_absent() || operand.is_null()) return Truth::kUnknown;
      bool unknown = false;
      for (std::size_t i = 1; i < operands_.size(); ++i) {
        const Truth equal =
            Compare(operand, value::CompareOp::kEqual, operands_[i].Evaluate(row, context));
        if (equal == Truth::kTrue) return Truth::kTrue;
        // A null item only matters if nothing matches. 3 IN (1, NULL) ends unknown rather than
        // false, so 3 NOT IN (1, NULL) does not hold either, since a negated step needs a definite
        // false.
        unknown = unknown || equal == Truth::kUnknown;
      }
      return unknown ? Truth::kUnknown : Truth::kFalse;
    }
    case Kind::kBetween:
      return And(
          Compare(operand, value::CompareOp::kGreaterEqual, operands_[1].Evaluate(row, context)),
          Compare(operand, value::CompareOp::kLessEqual, operands_[2].Evaluate(row, context)));
    case Kind::kLike: {
      const value::Cell pattern = operands_[1].Evaluate(row, context);
      if (operand.is_absent() || operand.is_null() || pattern.is_absent() || pattern.is_null()) {
        return Truth::kUnknown;
      }
      return value::MatchesLikePattern(TextOf(operand), TextOf(pattern)) ? Truth::kTrue
                                                                         : Truth::kFalse;
    }
  }
  return Truth::kUnknown;
}

bool BoundTest::ReadsSidesBelow(std::uint32_t sides) const {
  return std::all_of(operands_.begin(), operands_.end(),
                     [&](const BoundExpression& e) { return e.ReadsSidesBelow(sides); });
}

Expected<BoundCondition> BoundCondition::Bind(const Condition& condition,
                                              const BindContext& context) {
  BoundCondition bound;
  bound.steps_.reserve(condition.size());
  for (const Condition::Test& test : condition.steps()) {
    Step step;
    step.negated = test.negated;
    step.on_true = test.on_true;
    step.on_false = test.on_false;
    // A simple test in a grouped statement reads the group's values, through expressions.
    if (test.simple && context.grouping == nullptr) {
      if (!context.allow_names) return Fail("only literals supported in VALUES");
      sql::Identifier name{test.qualified_key.empty() ? test.column : test.qualified_key,
                           test.column, ""};
      // The qualifier is what precedes the dot: "orders.id" with column "id" gives 9 - 2 - 1 = 6
      // characters, "orders". This relies on a qualified key being qualifier, dot and column.
      if (!test.qualified_key.empty()) {
        name.table =
            test.qualified_key.substr(0, test.qualified_key.size() - test.column.size() - 1);
      }
      Expected<BoundName> names = BindName(*context.scope, name, NameStyle::kCondition);
      if (!names) return Fail(std::move(names).error());
      step.name = *std::move(names);
      step.op = test.op;
      step.target = value::Cell::FromValue(test.target);
      // OnSideOnly is true of a name without sources, hence the check for empty; a name no slot
      // supplies is not counted as a left-side test.
      step.left_only = !step.name.empty() && step.name.OnSideOnly(0);
    } else {
      Expected<BoundTest> general = BindTest(*test.leaf, context);
      if (!general) return Fail(std::move(general).error());
      step.left_only = general->ReadsSidesBelow(1);
      // A non-null test is what marks a step as not simple; Holds and Retarget both branch on it.
      // Copies of a step share the one immutable test.
      step.test = std::make_shared<const BoundTest>(*std::move(general));
    }
    bound.has_left_only_ = bound.has_left_only_ || step.left_only;
    bound.steps_.push_back(std::move(step));
  }
  // Also true of a condition without steps, but has_left_only_ is then false and MayHoldForLeft
  // tests that first.
  bound.all_left_only_ = std::all_of(bound.steps_.begin(), bound.steps_.end(),
                                     [](const Step& step) { return step.left_only; });
  return bound;
}

// Steps pair up by position, so both conditions must list their tests in the same order. Steps
// that hold a bound test keep the operands they were bound with.
void BoundCondition::Retarget(const Condition& condition) {
  for (std::size_t i = 0; i < steps_.size() && i < condition.size(); ++i) {
    if (steps_[i].test == nullptr) {
      steps_[i].target = value::Cell::FromValue(condition.steps()[i].target);
    }
  }
}

bool BoundCondition::MayHoldForLeft(const RowRef& row, EvalContext& context) const {
  if (!has_left_only_) return true;
  // A condition on the left side alone is simply evaluated.
  if (all_left_only_) return Matches(row, context);
  return MayHoldForLeftPartly(row, context);
}

bool BoundCondition::MayHoldForLeftPartly(const RowRef& row, EvalContext& context) const {
  // Tests point only forward, so one pass in order finds every test a row can reach; one that
  // reads other sides may go either way.
  absl::InlinedVector<bool, 32> reached(steps_.size(), false);
  // There is a first step to mark, because MayHoldForLeft gets here only when has_left_only_ is
  // set.
  reached[0] = true;
  bool may_hold = false;
  auto reach = [&](std::size_t target) {
    if (target == Condition::kAnswerTrue) {
      may_hold = true;
    } else if (target != Condition::kAnswerFalse) {
      reached[target] = true;
    }
  };
  for (std::size_t i = 0; i < steps_.size() && !may_hold; ++i) {
    if (!reached[i]) continue;
    const Step& step = steps_[i];
    // Take a = 1 AND b = 2 with a on side 0 and b on side 1. A left row with a = 3 goes straight
    // to the false answer, step 1 is never reached and the row is ruled out. With OR, step 1 is
    // reached, both its exits are open and the row may hold.
    if (!step.left_only) {
      reach(step.on_true);
      reach(step.on_false);
      continue;
    }
    reach(Holds(step, row, context) ? step.on_true : step.on_false);
  }
  return may_hold;
}

}  // namespace kelvane::query
