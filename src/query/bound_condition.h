// BoundCondition: a condition with its names bound to the columns of the tables it is evaluated
// on (one table, or the tables of a join), or in a grouped statement to the group's values.
//
// A simple test (a name compared with a literal) reads the value under its qualified key when
// present, else under its bare column; a missing value makes it unknown, whatever the operator.
// Other tests evaluate their operands as expressions (see expression.h). Immutable; evaluating
// it needs the locks of the tables it reads and an EvalContext of the calling thread.

#ifndef KELVANE_QUERY_BOUND_CONDITION_H_
#define KELVANE_QUERY_BOUND_CONDITION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "query/bound_name.h"
#include "query/expression.h"
#include "query/predicate.h"
#include "value/cell.h"
#include "value/compare.h"

namespace kelvane::query {

// A test's outcome under three-valued logic.
enum class Truth : std::uint8_t { kFalse, kTrue, kUnknown };

// A test that is no simple comparison, its operands bound.
class BoundTest {
 public:
  enum class Kind : std::uint8_t { kCompare, kIsNull, kIn, kBetween, kLike };

  Truth Evaluate(const RowRef& row, EvalContext& context) const;

  Kind kind() const { return kind_; }
  // The operand tested (the left one of a comparison).
  const BoundExpression& operand() const { return operands_.front(); }
  // IN's list (after the operand); the right operand of a comparison; BETWEEN's bounds; LIKE's
  // pattern.
  std::span<const BoundExpression> others() const {
    return std::span<const BoundExpression>(operands_).subspan(1);
  }
  value::CompareOp op() const { return op_; }
  // Whether every name the test reads is on a side below `sides`.
  bool ReadsSidesBelow(std::uint32_t sides) const;

 private:
  friend Expected<BoundTest> BindTest(const sql::Expression& leaf, const BindContext& context);

  Kind kind_ = Kind::kCompare;
  value::CompareOp op_ = value::CompareOp::kUnknown;
  std::vector<BoundExpression> operands_;
};

// Binds the test `leaf` (a comparison, IS NULL, IN, BETWEEN or LIKE) in `context`.
Expected<BoundTest> BindTest(const sql::Expression& leaf, const BindContext& context);

class BoundCondition {
 public:
  // `condition` with its names bound in `context`. Fails as BindExpression does.
  static Expected<BoundCondition> Bind(const Condition& condition, const BindContext& context);

  // Takes the targets of `condition`'s simple tests: `condition` is the one this was bound from
  // with other literals (see RetargetedCondition), so its names bind as before.
  void Retarget(const Condition& condition);

  // Whether `row` satisfies the condition.
  bool Matches(const RowRef& row, EvalContext& context) const {
    return Matches(row, context, [](std::size_t) {});
  }

  // As above, also calling visit(i) with the number of each test evaluated, in evaluation order
  // (tests are numbered from 0 in the order they are written).
  template <typename Visit>
  bool Matches(const RowRef& row, EvalContext& context, Visit&& visit) const {
    if (steps_.empty()) return true;
    std::size_t next = 0;
    do {
      visit(next);
      const Step& step = steps_[next];
      next = Holds(step, row, context) ? step.on_true : step.on_false;
    } while (next < Condition::kAnswerFalse);
    return next == Condition::kAnswerTrue;
  }

  // Whether some row holding `row`'s side 0 (the other sides anything, or padded; they are not
  // read) could satisfy the condition, judging from the tests that read side 0 only: false when
  // every way through the condition that those tests leave open ends false. Needs side 0's lock.
  bool MayHoldForLeft(const RowRef& row, EvalContext& context) const;

  // Whether some test reads only side 0 of a join, so that MayHoldForLeft can ever be false.
  bool has_left_only_steps() const { return has_left_only_; }

  struct Step {
    // A simple test: the name, operator and target.
    BoundName name;
    value::CompareOp op = value::CompareOp::kUnknown;
    value::Cell target;
    // Any other test; null for a simple one.
    std::shared_ptr<const BoundTest> test;
    bool negated = false;
    std::size_t on_true = Condition::kAnswerTrue;
    std::size_t on_false = Condition::kAnswerFalse;
    bool left_only = false;  // every name it reads is on side 0 (and there is one)
  };

  // The tests, in the order they are written.
  const std::vector<Step>& steps() const { return steps_; }

 private:
  BoundCondition() = default;

  static bool Holds(const Step& step, const RowRef& row, EvalContext& context) {
    Truth truth;
    if (step.test == nullptr) {
      const value::Cell* v = step.name.Read(row);
      truth = v == nullptr                                    ? Truth::kUnknown
              : value::CompareCells(*v, step.op, step.target) ? Truth::kTrue
                                                              : Truth::kFalse;
    } else {
      truth = step.test->Evaluate(row, context);
    }
    return truth == (step.negated ? Truth::kFalse : Truth::kTrue);
  }

  // MayHoldForLeft of a condition that also reads other sides.
  bool MayHoldForLeftPartly(const RowRef& row, EvalContext& context) const;

  std::vector<Step> steps_;
  bool has_left_only_ = false;
  bool all_left_only_ = false;
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_BOUND_CONDITION_H_
