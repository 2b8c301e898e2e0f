#include "query/join.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "query/access_path.h"
#include "query/bound_condition.h"
#include "query/bound_name.h"
#include "query/bound_projection.h"
#include "query/join_map.h"
#include "storage/column.h"

namespace kelvane::query {

namespace {

using storage::RowId;
using storage::Table;

// Both tables' read locks for the length of a join, taken in the order of the tables' addresses
// and released in reverse. One global order means that two joins of the same tables in opposite
// directions never each hold one lock while waiting for the other behind a writer. A table
// joined with itself is locked once, since the lock lets a waiting writer block a second read
// acquisition by the same thread.
class JoinLocks {
 public:
  JoinLocks(const Table& a, const Table& b) {
    const Table* first = &a;
    const Table* second = &b;
    if (std::less<const Table*>()(second, first)) std::swap(first, second);
    first_ = std::shared_lock<storage::RwLock>(first->mutex());
    if (second != first) second_ = std::shared_lock<storage::RwLock>(second->mutex());
  }

 private:
  std::shared_lock<storage::RwLock> first_;
  std::shared_lock<storage::RwLock> second_;  // destroyed, so released, first
};

// The state of one join run: the inputs, bound once, and the rows produced so far. Its members
// that read rows need both tables' locks.
class JoinRun {
 public:
  JoinRun(const Table& left, const Table& right, std::string_view left_column,
          std::string_view right_column, const Condition* condition, const Projection* projection,
          const std::vector<std::string>& labels)
      : left_(left),
        right_(right),
        left_column_(left_column),
        right_column_(right_column),
        left_slot_(*left.FindColumnSlot(left_column)),
        right_slot_(*right.FindColumnSlot(right_column)),
        names_(left, right),
        bound_projection_(projection != nullptr ? *projection : NewProjection(), left, right,
                          names_),
        rows_(labels.size()) {
    if (condition != nullptr) bound_condition_.emplace(*condition, names_);
  }

  const Table& left() const { return left_; }
  const Table& right() const { return right_; }

  // Decides, once both locks are held, how far the condition is used ahead of the probe:
  // whether a left row is first checked against the comparisons that read only its side, and
  // (`exact_counts` false: the counts of the completion record are not wanted) whether only
  // the left rows an index lookup names are visited. `drops_left_rows`: a left row the
  // condition rules out may be left out altogether, which the inner and left kinds allow (its
  // pairs and its padded row all fail), but not the right and full kinds, whose right rows must
  // be marked by every left row.
  void Prepare(bool exact_counts, bool drops_left_rows) {
    exact_counts_ = exact_counts;
    if (!bound_condition_ || !AccessPathsEnabled()) return;
    prune_ = bound_condition_->has_left_only_steps();
    if (!exact_counts && drops_left_rows) {
      left_candidates_ = FindCandidates(*bound_condition_, left_, 0);
    }
  }

  // Whether the condition may hold for some pair with the left row `id` (false only when the
  // comparisons on the left side alone rule it out).
  bool MayHold(RowId id) const { return !prune_ || bound_condition_->MayHoldForLeft(left_, id); }

  // Whether the completion record's counts must be exact.
  bool exact_counts() const { return exact_counts_; }

  // Calls f(id) for each left row to visit, in stored order: every live row, or the rows an
  // index lookup names.
  template <typename F>
  void ForEachLeftRow(F&& f) const {
    ForEachRowToVisit(left_, left_candidates_, f);
  }

  std::string_view left_column() const { return left_column_; }
  std::string_view right_column() const { return right_column_; }
  std::size_t left_slot() const { return left_slot_; }
  std::size_t right_slot() const { return right_slot_; }

  // Adds the row for the left row `left` and the right row `right` (either may be padded: no
  // row) unless the condition refuses it; returns whether it was added.
  bool Emit(std::optional<RowId> left, std::optional<RowId> right) {
    RowRef pair;
    pair.tables[0] = &left_;
    pair.tables[1] = &right_;
    pair.ids[0] = left.value_or(0);
    pair.ids[1] = right.value_or(0);
    pair.padded[0] = !left.has_value();
    pair.padded[1] = !right.has_value();
    if (bound_condition_ && !bound_condition_->Matches(pair)) return false;
    bound_projection_.Append(pair, &rows_);
    return true;
  }

  ResultRows TakeOutput() { return std::move(rows_); }
  std::size_t output_size() const { return rows_.size(); }

 private:
  const Table& left_;
  const Table& right_;
  std::string_view left_column_;
  std::string_view right_column_;
  std::size_t left_slot_;
  std::size_t right_slot_;
  JoinedNames names_;
  BoundProjection bound_projection_;
  std::optional<BoundCondition> bound_condition_;
  ResultRows rows_;
  bool exact_counts_ = true;
  bool prune_ = false;
  std::optional<std::vector<RowId>> left_candidates_;
};

// Whether the completion records of joins are taken, so that their counts must be exact.
bool CountsWanted() { return log::Enabled(log::Level::kInfo); }

ResultRows ExecuteInnerJoin(JoinRun& run) {
  JoinLocks locks(run.left(), run.right());
  log::Debug("Starting INNER JOIN", {{"left_table", run.left().name()},
                                     {"right_table", run.right().name()},
                                     {"left_column", run.left_column()},
                                     {"right_column", run.right_column()}});
  const JoinMap map(run.right(), run.right_slot(), run.right().FindIndexUnsafe(run.right_column()));
  if (map.reused()) log::Debug("Reusing existing index", {{"column", run.right_column()}});
  run.Prepare(CountsWanted(), /*drops_left_rows=*/true);

  std::int64_t filtered = 0;
  run.ForEachLeftRow([&](RowId left_id) {
    const value::Cell& key = run.left().CellUnsafe(left_id, run.left_slot());
    if (key.is_absent()) return;
    if (!run.MayHold(left_id)) {
      // Every pair of this row fails; they count as filtered without being built.
      if (run.exact_counts()) map.ForEachMatch(key, [&](RowId) { ++filtered; });
      return;
    }
    map.ForEachMatch(key, [&](RowId right_id) {
      if (!run.Emit(left_id, right_id)) ++filtered;
    });
  });
  // Without exact counts (nobody takes the record) `filtered` leaves out the rows never visited.
  log::Info("INNER JOIN completed", {{"left_table", run.left().name()},
                                     {"right_table", run.right().name()},
                                     {"result_rows", run.output_size()},
                                     {"filtered_by_predicate", filtered}});
  return run.TakeOutput();
}

// The left, right and full kinds: `keep_left` and `keep_right` say which side's unmatched rows
// are added, padded.
ResultRows ExecuteOuterJoin(JoinRun& run, bool keep_left, bool keep_right,
                            std::string_view start_message) {
  JoinLocks locks(run.left(), run.right());
  log::Debug(start_message,
             {{"left_table", run.left().name()}, {"right_table", run.right().name()}});
  const Table& left = run.left();
  const Table& right = run.right();
  const JoinMap map(right, run.right_slot(), right.FindIndexUnsafe(run.right_column()));
  run.Prepare(CountsWanted(), /*drops_left_rows=*/!keep_right);

  std::vector<std::uint8_t> right_matched(keep_right ? right.RowIdLimitUnsafe() : 0);
  // The left rows without partners that are padded after the matches, in stored order.
  std::vector<RowId> padded_left;
  std::size_t left_marked = 0;
  std::size_t right_marked = 0;
  // Marking comes before the condition: a row whose every pairing the WHERE refuses is matched
  // all the same and is not padded later.
  run.ForEachLeftRow([&](RowId left_id) {
    // A ruled-out left row yields no row at all (a padded row holds the same left values), so it
    // is probed only to mark right rows or to count.
    const bool may_hold = run.MayHold(left_id);
    const value::Cell& key = left.CellUnsafe(left_id, run.left_slot());
    bool partnered = false;
    if (!key.is_absent() && (may_hold || keep_right || run.exact_counts())) {
      map.ForEachMatch(key, [&](RowId right_id) {
        partnered = true;
        if (keep_right && right_matched[right_id] == 0) {
          right_matched[right_id] = 1;
          ++right_marked;
        }
        if (may_hold) run.Emit(left_id, right_id);
      });
    }
    if (partnered) {
      ++left_marked;
    } else if (keep_left && may_hold) {
      padded_left.push_back(left_id);
    }
  });
  for (const RowId id : padded_left) run.Emit(id, std::nullopt);
  if (keep_right) {
    right.ForEachRowUnsafe([&](RowId id) {
      if (right_matched[id] == 0) run.Emit(std::nullopt, id);
    });
  }

  const std::size_t unmatched_left = left.RowCountUnsafe() - left_marked;
  const std::size_t unmatched_right = right.RowCountUnsafe() - right_marked;
  if (keep_left && keep_right) {
    log::Info("FULL OUTER JOIN completed", {{"result_rows", run.output_size()},
                                            {"unmatched_left", unmatched_left},
                                            {"unmatched_right", unmatched_right}});
  } else if (keep_left) {
    log::Info("LEFT JOIN completed",
              {{"result_rows", run.output_size()}, {"unmatched_left", unmatched_left}});
  } else {
    log::Info("RIGHT JOIN completed",
              {{"result_rows", run.output_size()}, {"unmatched_right", unmatched_right}});
  }
  return run.TakeOutput();
}

}  // namespace

Status ValidateJoinCondition(const Table* left, const Table* right, std::string_view left_column,
                             std::string_view right_column) {
  if (left == nullptr) return Fail("left table is nil");
  if (right == nullptr) return Fail("right table is nil");
  const storage::Column* left_def = left->schema().FindColumn(left_column);
  if (left_def == nullptr) {
    return Failf("column '{}' not found in table '{}'", left_column, left->name());
  }
  const storage::Column* right_def = right->schema().FindColumn(right_column);
  if (right_def == nullptr) {
    return Failf("column '{}' not found in table '{}'", right_column, right->name());
  }
  if (left_def->type != right_def->type) {
    return Failf("cannot join incompatible types: {}.{} ({}) with {}.{} ({})", left->name(),
                 left_column, left_def->type, right->name(), right_column, right_def->type);
  }
  if (!left->HasIndex(left_column)) {
    log::Warn("Joining on non-indexed column (consider adding index)",
              {{"table", left->name()}, {"column", left_column}});
  }
  if (!right->HasIndex(right_column)) {
    log::Warn("Joining on non-indexed column (consider adding index)",
              {{"table", right->name()}, {"column", right_column}});
  }
  return Ok();
}

Expected<ResultRows> ExecuteJoin(const Table* left, const Table* right,
                                 std::string_view left_column, std::string_view right_column,
                                 JoinType join_type, const Condition* condition,
                                 const Projection* projection,
                                 const std::vector<std::string>& labels) {
  if (Status valid = ValidateJoinCondition(left, right, left_column, right_column); !valid) {
    return Fail(std::move(valid).error());
  }
  JoinRun run(*left, *right, left_column, right_column, condition, projection, labels);
  switch (join_type) {
    case JoinType::kInner:
      return ExecuteInnerJoin(run);
    case JoinType::kLeft:
      return ExecuteOuterJoin(run, true, false, "Starting LEFT JOIN");
    case JoinType::kRight:
      return ExecuteOuterJoin(run, false, true, "Starting RIGHT JOIN");
    case JoinType::kFull:
      return ExecuteOuterJoin(run, true, true, "Starting FULL OUTER JOIN");
  }
  return Failf("unknown JOIN type: {}", String(join_type));
}

}  // namespace kelvane::query
