#include "query/bound_condition.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>

namespace kelvane::query {

template <typename Names>
void BoundCondition::Bind(const Condition& condition, const Names& names) {
  steps_.reserve(condition.size());
  for (const Condition::Comparison& comparison : condition.steps()) {
    Step step{BoundName(),        comparison.op,       value::Cell::FromValue(comparison.target),
              comparison.on_true, comparison.on_false, false};
    if (!comparison.qualified_key.empty()) step.name.Append(names.Lookup(comparison.qualified_key));
    step.name.Append(names.Lookup(comparison.column));
    step.left_only = !step.name.empty() && step.name.OnSideOnly(0);
    has_left_only_ = has_left_only_ || step.left_only;
    steps_.push_back(std::move(step));
  }
  all_left_only_ =
      std::all_of(steps_.begin(), steps_.end(), [](const Step& step) { return step.left_only; });
}

BoundCondition::BoundCondition(const Condition& condition, const TableNames& names) {
  Bind(condition, names);
}

BoundCondition::BoundCondition(const Condition& condition, const JoinedNames& names) {
  Bind(condition, names);
}

bool BoundCondition::MayHoldForLeftPartly(const storage::Table& left,
                                          storage::RowId left_row) const {
  RowRef row;
  row.tables[0] = &left;
  row.ids[0] = left_row;
  // Comparisons point only forward, so one pass in order finds every comparison a row can reach;
  // one that reads the right side may go either way.
  absl::InlinedVector<bool, 32> reached(steps_.size(), false);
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
    if (!step.left_only) {
      reach(step.on_true);
      reach(step.on_false);
      continue;
    }
    const value::Cell* v = step.name.Read(row);
    reach(v != nullptr && value::CompareCells(*v, step.op, step.target) ? step.on_true
                                                                        : step.on_false);
  }
  return may_hold;
}

}  // namespace kelvane::query
