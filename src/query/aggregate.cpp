/*
 * Computes grouped aggregates in two stages. A Grouping binds the keys and aggregate calls and
 * gives each distinct one a number, its position in a list. A GroupTable then evaluates them row
 * by row: it finds the row's group through a hash set of group numbers, updates that group's
 * accumulators, and turns them into result cells at the end. The numbers of keys and aggregates
 * are the strides of its flat arrays, so the Grouping must be complete before the table is made.
 * Add comes first, then Finish, then results.
 */
#include "query/aggregate.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "value/column_type.h"
#include "value/order.h"

namespace kelvane::query {

namespace {

using value::Cell;

constexpr std::string_view kAggregateNames[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};

// The distinct values of COUNT(DISTINCT x).
struct CellHash {
  // Must agree with CellEqual: cells that compare as 0 need the same hash, or the set would count
  // one value twice.
  std::size_t operator()(const Cell& cell) const { return value::HashForGrouping(cell); }
};
struct CellEqual {
  bool operator()(const Cell& a, const Cell& b) const { return value::CompareForOrder(a, b) == 0; }
};

}  // namespace

// The comparison is exact, so a lower-case name does not match.
bool IsAggregateName(std::string_view upper_name) {
  return std::find(std::begin(kAggregateNames), std::end(kAggregateNames), upper_name) !=
         std::end(kAggregateNames);
}

bool ContainsAggregate(const sql::Expression& expression) {
  // The walk keeps its own list: operator chains may be long.
  std::vector<const sql::Expression*> pending = {&expression};
  bool found = false;
  while (!pending.empty() && !found) {
    const sql::Expression* next = pending.back();
    pending.pop_back();
    std::visit(
        [&](const auto& node) {
          using Node = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<Node, sql::FunctionCall>) {
            // A plain assignment is enough: the loop ends as soon as this is true, so no later
            // call can reset it.
            found = IsAggregateName(node.name);
            // The arguments of an ordinary function are searched too, so a SUM inside another call
            // is found.
            for (const sql::Expression& argument : node.arguments) pending.push_back(&argument);
          } else if constexpr (std::is_same_v<Node, sql::BinaryExpression> ||
                               std::is_same_v<Node, sql::LogicalExpression>) {
            pending.push_back(node.left.get());
            pending.push_back(node.right.get());
          } else if constexpr (std::is_same_v<Node, sql::UnaryExpression> ||
                               std::is_same_v<Node, sql::IsNullExpression>) {
            pending.push_back(node.operand.get());
          } else if constexpr (std::is_same_v<Node, sql::InExpression>) {
            pending.push_back(node.operand.get());
            for (const sql::Expression& item : node.items) pending.push_back(&item);
          } else if constexpr (std::is_same_v<Node, sql::BetweenExpression>) {
            pending.push_back(node.operand.get());
            pending.push_back(node.low.get());
            pending.push_back(node.high.get());
          } else if constexpr (std::is_same_v<Node, sql::LikeExpression>) {
            pending.push_back(node.operand.get());
            pending.push_back(node.pattern.get());
          }
        },
        next->node());
  }
  return found;
}

Expected<std::unique_ptr<Grouping>> Grouping::Make(const std::vector<sql::Expression>& keys,
                                                   const Scope& scope) {
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Grouping> grouping(new Grouping());
  for (const sql::Expression& key : keys) {
    if (ContainsAggregate(key)) return Fail("aggregate functions are not allowed in GROUP BY");
    Expected<BoundExpression> bound =
        BindExpression(key, BindContext{&scope, NameStyle::kList, "GROUP BY", nullptr, true});
    if (!bound) return Fail(std::move(bound).error());
    grouping->keys_.push_back(Key{key.String(), *std::move(bound)});
  }
  return grouping;
}

// Tries the text first, then the column. With GROUP BY age, the expression age matches by text,
// while users.age matches because both names bind to the same column.
std::optional<std::size_t> Grouping::FindKey(const sql::Expression& expression,
                                             const Scope& scope) const {
  const std::string text = expression.String();
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i].text == text) return i;
  }
  // A name of the column a key names, written otherwise (users.age for age).
  if (const auto* identifier = expression.As<sql::Identifier>()) {
    Expected<BoundName> name = BindName(scope, *identifier, NameStyle::kList);
    // A name that does not bind is simply not a key here; the binding error is dropped.
    if (!name || name->empty()) return std::nullopt;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const BoundName* key = keys_[i].bound.name();
      if (key != nullptr && *key == *name) return i;
    }
  }
  return std::nullopt;
}

// Calls are told apart by their text, so SUM(x) used twice shares one accumulator and one number.
// The checks come before the push, so a failed call leaves the list as it was, and numbers already
// given stay valid because the list only grows.
Expected<std::size_t> Grouping::AddAggregate(const sql::FunctionCall& call, const Scope& scope) {
  const std::string text = call.String();
  for (std::size_t i = 0; i < aggregates_.size(); ++i) {
    if (aggregates_[i].text == text) return i;
  }
  Aggregate aggregate;
  aggregate.text = text;
  if (call.star) {
    if (call.name != "COUNT") return Failf("{}(*) is not an aggregate: only COUNT(*)", call.name);
    aggregate.kind = Aggregate::Kind::kCountRows;
    aggregate.type = std::string(value::kTypeInt);
    aggregates_.push_back(std::move(aggregate));
    return aggregates_.size() - 1;
  }
  if (call.arguments.size() != 1) {
    return Failf("{} takes one argument, got {}", call.name, call.arguments.size());
  }
  if (call.distinct && call.name != "COUNT") {
    return Failf("DISTINCT is only supported in COUNT, got {}", text);
  }
  if (ContainsAggregate(call.arguments.front())) {
    return Fail("aggregate function calls cannot be nested");
  }
  Expected<BoundExpression> argument = BindExpression(
      call.arguments.front(), BindContext{&scope, NameStyle::kList, "an aggregate", nullptr, true});
  if (!argument) return Fail(std::move(argument).error());
  // Copied now, because the next statement moves the bound argument away.
  const std::string argument_type = argument->type();
  aggregate.argument = *std::move(argument);
  if (call.name == "COUNT") {
    aggregate.kind = call.distinct ? Aggregate::Kind::kCountDistinct : Aggregate::Kind::kCount;
    aggregate.type = std::string(value::kTypeInt);
  } else if (call.name == "SUM") {
    aggregate.kind = Aggregate::Kind::kSum;
    aggregate.type = argument_type == value::kTypeInt ? std::string(value::kTypeInt)
                                                      : std::string(value::kTypeFloat);
  } else if (call.name == "AVG") {
    aggregate.kind = Aggregate::Kind::kAverage;
    aggregate.type = std::string(value::kTypeFloat);
  } else {
    // Expects a name that IsAggregateName accepts: whatever is not matched above or MIN is taken
    // as MAX.
    aggregate.kind = call.name == "MIN" ? Aggregate::Kind::kMin : Aggregate::Kind::kMax;
    aggregate.type = argument_type;
  }
  aggregates_.push_back(std::move(aggregate));
  return aggregates_.size() - 1;
}

// The running state of one aggregate in one group.
struct GroupTable::Accumulator {
  // Rows for COUNT(*), otherwise the values that were neither missing nor null; AVG divides by it.
  // COUNT(DISTINCT x), MIN and MAX leave it at zero.
  std::int64_t count = 0;
  std::int64_t int_sum = 0;
  double float_sum = 0;
  // Stays true once set. AVG sets it on its first number, even an integer.
  bool floats = false;  // a float came: the sum is float_sum
  Cell best;            // MIN, MAX
  // Made on the first value, so the other aggregates carry just a null pointer.
  std::unique_ptr<absl::flat_hash_set<Cell, CellHash, CellEqual>> distinct;
};

// The index stores group numbers, not keys, so hashing a number means reading that group's cells
// from keys_. Both overloads must give equal keys the same hash, since a lookup hashes the row's
// cells and an insertion hashes the number.
std::size_t GroupTable::KeyHash::operator()(std::size_t group) const {
  return value::HashForGrouping(table->keys(group));
}
std::size_t GroupTable::KeyHash::operator()(std::span<const Cell> key) const {
  return value::HashForGrouping(key);
}
bool GroupTable::KeyEqual::operator()(std::size_t a, std::size_t b) const {
  return value::EqualForGrouping(table->keys(a), table->keys(b));
}
bool GroupTable::KeyEqual::operator()(std::size_t a, std::span<const Cell> key) const {
  return value::EqualForGrouping(table->keys(a), key);
}

// The hash and equality objects point back to this table, which ties the index to the table's
// address.
GroupTable::GroupTable(const Grouping& grouping)
    : grouping_(grouping), index_(0, KeyHash{this}, KeyEqual{this}) {
  scratch_.resize(grouping.key_count());
}

// Defined here, where Accumulator is a complete type, as destroying the vector of them requires.
GroupTable::~GroupTable() = default;

// Appends one stride to each array: with two keys, group 3 owns cells 6 and 7 of keys_. The caller
// enters the number into index_. Growing the vectors may move them, so earlier pointers and spans
// into them become invalid.
std::size_t GroupTable::AddGroup() {
  keys_.insert(keys_.end(), scratch_.begin(), scratch_.end());
  accumulators_.resize(accumulators_.size() + grouping_.aggregate_count());
  return group_count_++;
}

void GroupTable::Add(const RowRef& row, EvalContext& context) {
  const std::vector<Grouping::Key>& keys = grouping_.keys();
  for (std::size_t i = 0; i < keys.size(); ++i) scratch_[i] = keys[i].bound.Evaluate(row, context);
  std::size_t group = 0;
  // Looking up by span lets a row of a known group pass without storing its keys again. Without
  // keys the span is empty, so all rows match group 0.
  if (auto it = index_.find(std::span<const Cell>(scratch_)); it != index_.end()) {
    group = *it;
  } else {
    group = AddGroup();
    // Must follow AddGroup, because inserting the number hashes the cells just stored for it.
    index_.insert(group);
  }
  // Taken after any AddGroup, whose resize can move the array. With three aggregates, group 2
  // starts at accumulator 6.
  Accumulator* const accumulators = &accumulators_[group * grouping_.aggregate_count()];
  const std::vector<Grouping::Aggregate>& aggregates = grouping_.aggregates();
  for (std::size_t i = 0; i < aggregates.size(); ++i) {
    const Grouping::Aggregate& aggregate = aggregates[i];
    Accumulator& state = accumulators[i];
    if (aggregate.kind == Grouping::Aggregate::Kind::kCountRows) {
      ++state.count;
      continue;
    }
    // The argument is present here, since COUNT(*), the one kind without it, has already moved on.
    const Cell v = aggregate.argument->Evaluate(row, context);
    if (v.is_absent() || v.is_null()) continue;
    switch (aggregate.kind) {
      case Grouping::Aggregate::Kind::kCount:
        ++state.count;
        break;
      case Grouping::Aggregate::Kind::kCountDistinct:
        if (state.distinct == nullptr) {
          state.distinct = std::make_unique<absl::flat_hash_set<Cell, CellHash, CellEqual>>();
        }
        state.distinct->insert(v);
        break;
      case Grouping::Aggregate::Kind::kSum:
      case Grouping::Aggregate::Kind::kAverage:
        if (!v.is_number()) {
          // The failure is recorded and the loop goes on to the next aggregate, so the caller has
          // to look at the context.
          context.Fail(fmt::format("{} of a {} value", aggregate.text, value::TypeName(v)));
          break;
        }
        ++state.count;
        // AVG stays out of the integer path, so it adds up in floating point and cannot fail with
        // an integer overflow.
        if (v.is_int() && !state.floats && aggregate.kind == Grouping::Aggregate::Kind::kSum) {
          // The check is on the running sum after each value, not on the final total.
          if (__builtin_add_overflow(state.int_sum, v.AsInt(), &state.int_sum)) {
            context.Fail("integer out of range");
          }
          break;
        }
        // Carries the integers summed so far into the float sum, once. For SUM over 2, 3 and 0.5,
        // int_sum is 5 when 0.5 arrives, so float_sum starts at 5.0 and becomes 5.5; later
        // integers are added there too. For AVG int_sum is still 0.
        if (!state.floats) {
          state.floats = true;
          state.float_sum = static_cast<double>(state.int_sum);
        }
        state.float_sum += v.is_int() ? static_cast<double>(v.AsInt()) : v.AsFloat();
        break;
      case Grouping::Aggregate::Kind::kMin:
        // The strict comparison keeps the earlier cell when two rank equally.
        if (state.best.is_absent() || value::CompareForOrder(v, state.best) < 0) state.best = v;
        break;
      case Grouping::Aggregate::Kind::kMax:
        if (state.best.is_absent() || value::CompareForOrder(v, state.best) > 0) state.best = v;
        break;
      case Grouping::Aggregate::Kind::kCountRows:
        break;
    }
  }
}

void GroupTable::Finish() {
  // This group is not entered in index_, so no row may be added afterwards. Its untouched
  // accumulators give 0 for the counts and a missing value for the rest.
  if (grouping_.key_count() == 0 && group_count_ == 0) AddGroup();
  const std::vector<Grouping::Aggregate>& aggregates = grouping_.aggregates();
  // The cells start out missing, and the cases below that break early leave them so.
  results_.assign(group_count_ * aggregates.size(), Cell());
  for (std::size_t group = 0; group < group_count_; ++group) {
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
      Accumulator& state = accumulators_[group * aggregates.size() + i];
      Cell& result = results_[group * aggregates.size() + i];
      switch (aggregates[i].kind) {
        case Grouping::Aggregate::Kind::kCountRows:
        case Grouping::Aggregate::Kind::kCount:
          result = Cell::Int(state.count);
          break;
        case Grouping::Aggregate::Kind::kCountDistinct:
          result = Cell::Int(
              state.distinct == nullptr ? 0 : static_cast<std::int64_t>(state.distinct->size()));
          break;
        case Grouping::Aggregate::Kind::kSum:
          if (state.count == 0) break;
          result = state.floats ? Cell::Float(state.float_sum) : Cell::Int(state.int_sum);
          break;
        case Grouping::Aggregate::Kind::kAverage:
          // Also keeps the division from having a zero divisor. For 1 and 2 the result is 3.0 / 2,
          // or 1.5.
          if (state.count == 0) break;
          result = Cell::Float(state.float_sum / static_cast<double>(state.count));
          break;
        case Grouping::Aggregate::Kind::kMin:
        case Grouping::Aggregate::Kind::kMax:
          // Still missing when the group had no value.
          result = state.best;
          break;
      }
    }
  }
}

// The span points into keys_, so it holds only until another group is added.
std::span<const Cell> GroupTable::keys(std::size_t group) const {
  const std::size_t width = grouping_.key_count();
  return std::span<const Cell>(keys_).subspan(group * width, width);
}

// Needs Finish first, which fills results_; until then there are no cells to point at.
std::span<const Cell> GroupTable::results(std::size_t group) const {
  const std::size_t width = grouping_.aggregate_count();
  return std::span<const Cell>(results_).subspan(group * width, width);
}

}  // namespace kelvane::query
