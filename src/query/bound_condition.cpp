#include "query/bound_condition.h"

namespace kelvane::query {

template <typename Names>
void BoundCondition::Bind(const Condition& condition, const Names& names) {
  steps_.reserve(condition.size());
  for (const Condition::Comparison& comparison : condition.steps()) {
    Step step{BoundName(), comparison.op, value::Cell::FromValue(comparison.target),
              comparison.on_true, comparison.on_false};
    if (!comparison.qualified_key.empty()) step.name.Append(names.Lookup(comparison.qualified_key));
    step.name.Append(names.Lookup(comparison.column));
    steps_.push_back(std::move(step));
  }
}

BoundCondition::BoundCondition(const Condition& condition, const TableNames& names) {
  Bind(condition, names);
}

BoundCondition::BoundCondition(const Condition& condition, const JoinedNames& names) {
  Bind(condition, names);
}

}  // namespace kelvane::query
