// BoundCondition: a WHERE condition with its names bound to the columns of the table, or the two
// tables of a join, that it is evaluated on.
//
// Each comparison reads the value under its qualified key when present, else under its bare
// column, and a missing key makes it false whatever the operator (see Condition). Immutable;
// evaluating it needs the locks of the tables it reads.

#ifndef KELVANE_QUERY_BOUND_CONDITION_H_
#define KELVANE_QUERY_BOUND_CONDITION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "query/bound_name.h"
#include "query/predicate.h"
#include "value/cell.h"
#include "value/compare.h"

namespace kelvane::query {

class BoundCondition {
 public:
  // `condition` over the rows of one table.
  BoundCondition(const Condition& condition, const TableNames& names);
  // `condition` over the joined rows of a pair of tables.
  BoundCondition(const Condition& condition, const JoinedNames& names);

  // Whether `row` satisfies the condition.
  bool Matches(const RowRef& row) const {
    return Matches(row, [](std::size_t) {});
  }

  // As above, also calling visit(i) with the number of each comparison evaluated, in
  // evaluation order (comparisons are numbered from 0 in the order they are written).
  template <typename Visit>
  bool Matches(const RowRef& row, Visit&& visit) const {
    if (steps_.empty()) return true;
    std::size_t next = 0;
    do {
      visit(next);
      const Step& step = steps_[next];
      const value::Cell* v = step.name.Read(row);
      next = v != nullptr && value::CompareCells(*v, step.op, step.target) ? step.on_true
                                                                           : step.on_false;
    } while (next < Condition::kAnswerFalse);
    return next == Condition::kAnswerTrue;
  }

  // Whether some pair holding `left` on the left side of a join (or padded on the right) could
  // satisfy the condition, judging from the comparisons that read the left side only: false
  // when every way through the condition that those comparisons leave open ends false. Needs
  // the left table's lock.
  bool MayHoldForLeft(const storage::Table& left, storage::RowId left_row) const {
    if (!has_left_only_) return true;
    if (all_left_only_) {
      // A condition on the left side alone is simply evaluated.
      RowRef row;
      row.tables[0] = &left;
      row.ids[0] = left_row;
      return Matches(row);
    }
    return MayHoldForLeftPartly(left, left_row);
  }

  // Whether some comparison reads only the left side of a join, so that MayHoldForLeft can
  // ever be false.
  bool has_left_only_steps() const { return has_left_only_; }

  struct Step {
    BoundName name;
    value::CompareOp op;
    value::Cell target;
    std::size_t on_true;
    std::size_t on_false;
    bool left_only;  // every source of `name` is on side 0 (and there is one)
  };

  // The comparisons, in the order they are written.
  const std::vector<Step>& steps() const { return steps_; }

 private:
  // MayHoldForLeft of a condition that also reads the right side.
  bool MayHoldForLeftPartly(const storage::Table& left, storage::RowId left_row) const;

  template <typename Names>
  void Bind(const Condition& condition, const Names& names);

  std::vector<Step> steps_;
  bool has_left_only_ = false;
  bool all_left_only_ = false;
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_BOUND_CONDITION_H_
