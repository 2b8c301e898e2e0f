#include "query/join.h"

#include <fmt/format.h>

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
#include "query/join_map.h"
#include "query/select_list.h"
#include "storage/column.h"

namespace kelvane::query {

namespace {

using storage::RowId;
using storage::Table;

// Every table's read lock for the length of the joins, taken in the order of the tables'
// addresses and released in reverse. One global order means that two joins of the same tables in
// opposite directions never each hold one lock while waiting for the other behind a writer. A
// table joined with itself is locked once, since the lock lets a waiting writer block a second
// read acquisition by the same thread. The thread-safety analysis cannot name a set of locks
// chosen at run time: the functions below that read the tables under these locks are left
// unchecked (ABSL_NO_THREAD_SAFETY_ANALYSIS), each marked "Under JoinLocks".
class JoinLocks {
 public:
  explicit JoinLocks(std::vector<const Table*> tables) {
    std::sort(tables.begin(), tables.end(), std::less<const Table*>());
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    locks_.reserve(tables.size());
    for (const Table* table : tables) locks_.emplace_back(table->mutex());
  }

  ~JoinLocks() {
    while (!locks_.empty()) locks_.pop_back();
  }

 private:
  std::vector<std::shared_lock<storage::RwLock>> locks_;
};

// Whether the completion records of joins are taken, so that their counts must be exact.
bool CountsWanted() { return log::Enabled(log::Level::kInfo); }

// The rows one step makes for the next: `width` sides each, ids and padding side by side.
struct Tuples {
  std::size_t width = 0;
  std::vector<RowId> ids;
  std::vector<std::uint8_t> padded;

  std::size_t size() const { return width == 0 ? 0 : ids.size() / width; }
};

// One step's run: its tables, the map of its right table, and what it has made so far.
class StepRun {
 public:
  // `where` is the condition the rows this step emits must meet (the last step's), `ahead` the
  // one its left rows may be judged by ahead of the probe (null: none).
  StepRun(const Scope& scope, const JoinStep& step, std::size_t side, const Tuples* previous,
          const BoundCondition* where, const BoundCondition* ahead, EvalContext& context,
          absl::FunctionRef<void(const RowRef&)> emit, Tuples* next)
      : scope_(scope),
        step_(step),
        side_(side),
        previous_(previous),
        where_(where),
        ahead_(ahead),
        context_(context),
        emit_(emit),
        next_(next),
        left_(*scope.table(step.left_side).table),
        right_(*scope.table(side).table),
        left_slot_(*left_.FindColumnSlot(step.left_column)),
        right_slot_(*right_.FindColumnSlot(step.right_column)) {
    for (std::size_t i = 0; i <= side; ++i) tuple_.Add(scope.table(i).table);
    if (next_ != nullptr) next_->width = side + 1;
  }

  const Table& left() const { return left_; }
  const Table& right() const { return right_; }
  const Table& first() const { return *scope_.table(0).table; }
  std::size_t right_slot() const { return right_slot_; }
  const JoinStep& step() const { return step_; }

  // Decides, once the locks are held, how far the condition is used ahead of the probe (on the
  // FROM table's rows, so in the first step only): whether a left row is first checked against the
  // tests that read its side only, and (`exact_counts` false: the counts of the completion record
  // are not wanted) whether only the left rows an index lookup names are visited.
  // `drops_left_rows`: a left row the condition rules out may be left out altogether, which the
  // inner and left kinds allow (its pairs and its padded row all fail), but not the right and full
  // kinds, whose right rows must be marked by every left row.
  // Under JoinLocks: unchecked.
  void Prepare(bool exact_counts, bool drops_left_rows) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    exact_counts_ = exact_counts;
    if (previous_ != nullptr || ahead_ == nullptr || !AccessPathsEnabled()) return;
    prune_ = ahead_->has_left_only_steps();
    if (!exact_counts && drops_left_rows) left_candidates_ = FindCandidates(*ahead_, first(), 0);
  }

  bool exact_counts() const { return exact_counts_; }

  // The number of left rows: the FROM table's live rows, or the rows of the previous step.
  // Under JoinLocks: unchecked.
  std::size_t LeftCount() const ABSL_NO_THREAD_SAFETY_ANALYSIS {
    return previous_ == nullptr ? first().RowCountUnsafe() : previous_->size();
  }

  // Calls f(left) for each left row to visit, in order, with the row set up as this step's
  // left sides.
  // Under JoinLocks: unchecked.
  template <typename F>
  void ForEachLeft(F&& f) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    if (previous_ == nullptr) {
      ForEachRowToVisit(first(), left_candidates_, [&](RowId id) {
        tuple_.Set(0, id);
        f(std::size_t{id});
      });
      return;
    }
    for (std::size_t row = 0; row < previous_->size(); ++row) {
      LoadLeft(row);
      f(row);
    }
  }

  // Sets the left sides up again for the left row `left` that ForEachLeft once passed on.
  void RestoreLeft(std::size_t left) {
    if (previous_ == nullptr) {
      tuple_.Set(0, static_cast<RowId>(left));
    } else {
      LoadLeft(left);
    }
  }

  // Sets this step's left sides to the previous step's row `row`.
  void LoadLeft(std::size_t row) {
    const std::size_t width = previous_->width;
    for (std::size_t s = 0; s < width; ++s) {
      if (previous_->padded[row * width + s] != 0) {
        tuple_.Pad(s);
      } else {
        tuple_.Set(s, previous_->ids[row * width + s]);
      }
    }
  }

  // The join key of the left row set up now; absent where its side is padded.
  // Under JoinLocks: unchecked.
  const value::Cell& LeftKey() const ABSL_NO_THREAD_SAFETY_ANALYSIS {
    if (tuple_.padded(step_.left_side)) return kAbsent;
    return left_.CellUnsafe(tuple_.id(step_.left_side), left_slot_);
  }

  // Whether the condition may hold for some row with the left row set up now (false only when
  // the tests on the FROM table alone rule it out).
  bool MayHold() { return !prune_ || ahead_->MayHoldForLeft(tuple_.ref(), context_); }

  // Adds the row of the left row set up now (left sides padded when `pad_left`) and the right
  // row `right` (padded when nullopt) unless the condition refuses it; returns whether added.
  bool Emit(std::optional<RowId> right, bool pad_left = false) {
    if (pad_left) {
      for (std::size_t s = 0; s < side_; ++s) tuple_.Pad(s);
    }
    if (right.has_value()) {
      tuple_.Set(side_, *right);
    } else {
      tuple_.Pad(side_);
    }
    if (next_ != nullptr) {
      for (std::size_t s = 0; s <= side_; ++s) {
        next_->ids.push_back(tuple_.id(s));
        next_->padded.push_back(tuple_.padded(s) ? 1 : 0);
      }
      ++made_;
      return true;
    }
    const RowRef row = tuple_.ref();
    if (where_ != nullptr && !where_->Matches(row, context_)) return false;
    emit_(row);
    ++made_;
    return true;
  }

  std::size_t made() const { return made_; }

 private:
  static inline const value::Cell kAbsent;

  const Scope& scope_;
  const JoinStep& step_;
  const std::size_t side_;
  const Tuples* previous_;
  const BoundCondition* where_;
  const BoundCondition* ahead_;
  EvalContext& context_;
  absl::FunctionRef<void(const RowRef&)> emit_;
  Tuples* next_;
  const Table& left_;
  const Table& right_;
  const std::size_t left_slot_;
  const std::size_t right_slot_;
  RowTuple tuple_;
  bool exact_counts_ = true;
  bool prune_ = false;
  std::optional<std::vector<RowId>> left_candidates_;
  std::size_t made_ = 0;
};

// Under JoinLocks: unchecked.
void RunInnerStep(StepRun& run) ABSL_NO_THREAD_SAFETY_ANALYSIS {
  log::Debug("Starting INNER JOIN", {{"left_table", run.left().name()},
                                     {"right_table", run.right().name()},
                                     {"left_column", run.step().left_column},
                                     {"right_column", run.step().right_column}});
  const JoinMap map(run.right(), run.right_slot(),
                    run.right().FindIndexUnsafe(run.step().right_column),
                    run.right().FindCreatedIndexUnsafe(run.right_slot()));
  if (map.reused()) log::Debug("Reusing existing index", {{"column", run.step().right_column}});
  run.Prepare(CountsWanted(), /*drops_left_rows=*/true);

  std::int64_t filtered = 0;
  run.ForEachLeft([&](std::size_t) {
    const value::Cell& key = run.LeftKey();
    if (key.is_absent()) return;
    if (!run.MayHold()) {
      // Every pair of this row fails; they count as filtered without being built.
      if (run.exact_counts()) filtered += static_cast<std::int64_t>(map.CountMatches(key));
      return;
    }
    map.ForEachMatch(key, [&](RowId right_id) {
      if (!run.Emit(right_id)) ++filtered;
    });
  });
  // Without exact counts (nobody takes the record) `filtered` leaves out the rows never visited.
  log::Info("INNER JOIN completed", {{"left_table", run.left().name()},
                                     {"right_table", run.right().name()},
                                     {"result_rows", run.made()},
                                     {"filtered_by_predicate", filtered}});
}

// The left, right and full kinds: `keep_left` and `keep_right` say which side's unmatched rows
// are added, padded.
// Under JoinLocks: unchecked.
void RunOuterStep(StepRun& run, bool keep_left, bool keep_right,
                  std::string_view start_message) ABSL_NO_THREAD_SAFETY_ANALYSIS {
  log::Debug(start_message,
             {{"left_table", run.left().name()}, {"right_table", run.right().name()}});
  const Table& right = run.right();
  const JoinMap map(right, run.right_slot(), right.FindIndexUnsafe(run.step().right_column),
                    right.FindCreatedIndexUnsafe(run.right_slot()));
  run.Prepare(CountsWanted(), /*drops_left_rows=*/!keep_right);

  std::vector<std::uint8_t> right_matched(keep_right ? right.RowIdLimitUnsafe() : 0);
  // The left rows without partners that are padded after the matches, in order.
  std::vector<std::size_t> padded_left;
  std::size_t left_marked = 0;
  std::size_t right_marked = 0;
  // Marking comes before the condition: a row whose every pairing the WHERE refuses is matched
  // all the same and is not padded later.
  run.ForEachLeft([&](std::size_t left_row) {
    // A ruled-out left row yields no row at all (a padded row holds the same left values), so it
    // is probed only to mark right rows or to count.
    const bool may_hold = run.MayHold();
    const value::Cell& key = run.LeftKey();
    bool partnered = false;
    if (!key.is_absent() && !may_hold && !keep_right && run.exact_counts()) {
      // Only whether the row has a partner counts.
      partnered = map.CountMatches(key) > 0;
    } else if (!key.is_absent() && (may_hold || keep_right || run.exact_counts())) {
      map.ForEachMatch(key, [&](RowId right_id) {
        partnered = true;
        if (keep_right && right_matched[right_id] == 0) {
          right_matched[right_id] = 1;
          ++right_marked;
        }
        if (may_hold) run.Emit(right_id);
      });
    }
    if (partnered) {
      ++left_marked;
    } else if (keep_left && may_hold) {
      padded_left.push_back(left_row);
    }
  });
  for (const std::size_t left_row : padded_left) {
    run.RestoreLeft(left_row);
    run.Emit(std::nullopt);
  }
  if (keep_right) {
    right.ForEachRowUnsafe([&](RowId id) {
      if (right_matched[id] == 0) run.Emit(id, /*pad_left=*/true);
    });
  }

  const std::size_t unmatched_left = run.LeftCount() - left_marked;
  const std::size_t unmatched_right = right.RowCountUnsafe() - right_marked;
  if (keep_left && keep_right) {
    log::Info("FULL OUTER JOIN completed", {{"result_rows", run.made()},
                                            {"unmatched_left", unmatched_left},
                                            {"unmatched_right", unmatched_right}});
  } else if (keep_left) {
    log::Info("LEFT JOIN completed",
              {{"result_rows", run.made()}, {"unmatched_left", unmatched_left}});
  } else {
    log::Info("RIGHT JOIN completed",
              {{"result_rows", run.made()}, {"unmatched_right", unmatched_right}});
  }
}

}  // namespace

namespace {

// Logs the warning for a join column without an index, with the statement that makes one.
void WarnWithoutIndex(const Table& table, std::string_view column) {
  if (table.HasIndex(column) || table.HasCreatedIndex(column)) return;
  log::Warn("Joining on non-indexed column (consider adding index)",
            {{"table", table.name()},
             {"column", column},
             {"remedy", fmt::format("CREATE INDEX {}_{} ON {} ({})", table.name(), column,
                                    table.name(), column)}});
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
  WarnWithoutIndex(*left, left_column);
  WarnWithoutIndex(*right, right_column);
  return Ok();
}

Status ValidateJoins(const Scope& scope, const std::vector<JoinStep>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const JoinStep& step = steps[i];
    if (Status valid =
            ValidateJoinCondition(scope.table(step.left_side).table, scope.table(i + 1).table,
                                  step.left_column, step.right_column);
        !valid) {
      return valid;
    }
    switch (step.type) {
      case JoinType::kInner:
      case JoinType::kLeft:
      case JoinType::kRight:
      case JoinType::kFull:
        break;
      default:
        return Failf("unknown JOIN type: {}", String(step.type));
    }
  }
  return Ok();
}

void RunJoins(const Scope& scope, const std::vector<JoinStep>& steps, const BoundCondition* where,
              EvalContext& context, absl::FunctionRef<void(const RowRef&)> emit) {
  std::vector<const Table*> tables;
  for (std::size_t side = 0; side < scope.size(); ++side) tables.push_back(scope.table(side).table);
  const JoinLocks locks(std::move(tables));

  // A FROM row that the condition rules out is left out of the first step when no later step
  // could keep a row without it: a later RIGHT or FULL join keeps its unmatched right rows, padded,
  // so a right row must meet every FROM row its partners came from.
  const bool later_steps_drop = std::all_of(steps.begin() + 1, steps.end(), [](const JoinStep& s) {
    return s.type == JoinType::kInner || s.type == JoinType::kLeft;
  });
  Tuples previous;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    const BoundCondition* ahead = i == 0 && later_steps_drop ? where : nullptr;
    Tuples next;
    StepRun run(scope, steps[i], i + 1, i == 0 ? nullptr : &previous, last ? where : nullptr, ahead,
                context, emit, last ? nullptr : &next);
    switch (steps[i].type) {
      case JoinType::kInner:
        RunInnerStep(run);
        break;
      case JoinType::kLeft:
        RunOuterStep(run, true, false, "Starting LEFT JOIN");
        break;
      case JoinType::kRight:
        RunOuterStep(run, false, true, "Starting RIGHT JOIN");
        break;
      case JoinType::kFull:
        RunOuterStep(run, true, true, "Starting FULL OUTER JOIN");
        break;
    }
    previous = std::move(next);
  }
}

Expected<ResultRows> ExecuteJoin(const Table* left, const Table* right,
                                 std::string_view left_column, std::string_view right_column,
                                 JoinType join_type, const Condition* condition,
                                 const Projection* projection,
                                 const std::vector<std::string>& labels) {
  if (left == nullptr) return Fail("left table is nil");
  if (right == nullptr) return Fail("right table is nil");
  const Scope scope({ScopeTable{left, left->name(), ""}, ScopeTable{right, right->name(), ""}});
  const std::vector<JoinStep> steps = {
      JoinStep{join_type, 0, std::string(left_column), std::string(right_column)}};
  if (Status valid = ValidateJoins(scope, steps); !valid) return Fail(std::move(valid).error());

  std::vector<sql::SelectItem> items;
  if (projection == nullptr || projection->select_all) {
    items.push_back(sql::SelectItem{std::nullopt, ""});
  } else {
    for (const ColumnRef& ref : projection->columns) {
      items.push_back(sql::SelectItem{
          sql::Expression(sql::Identifier{ref.OutputName(), ref.column, ref.table}), ""});
    }
  }
  Expected<SelectList> list = SelectList::Bind(items, scope, nullptr, NameStyle::kListUnchecked);
  if (!list) return Fail(std::move(list).error());
  std::optional<BoundCondition> where;
  if (condition != nullptr) {
    Expected<BoundCondition> bound =
        BoundCondition::Bind(*condition, BindContext{&scope, NameStyle::kCondition});
    if (!bound) return Fail(std::move(bound).error());
    where = *std::move(bound);
  }
  ResultRows rows(labels.size());
  EvalContext context;
  RunJoins(scope, steps, where ? &*where : nullptr, context,
           [&](const RowRef& row) { list->Append(row, context, &rows); });
  if (context.error) return Fail(*std::move(context.error));
  return rows;
}

}  // namespace kelvane::query
