#include "query/join.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "storage/column.h"
#include "storage/index.h"

namespace kelvane::query {

namespace {

using storage::RowRef;
using storage::Table;
using value::Row;
using value::Value;

const Value kNullValue;

// One table's side of a joined row.
struct Side {
  std::string prefix;  // the table name and "."
  // The schema's column names, sorted and unique: the keys of a null-padded side in key order.
  std::vector<std::string_view> padded;

  Side(std::string_view table_name, const Table* table) : prefix(std::string(table_name) + ".") {
    if (table == nullptr) return;
    for (const storage::Column& column : table->schema().columns) padded.push_back(column.name);
    std::sort(padded.begin(), padded.end());
    padded.erase(std::unique(padded.begin(), padded.end()), padded.end());
  }

  bool PadsColumn(std::string_view column) const {
    return std::binary_search(padded.begin(), padded.end(), column);
  }

  // The value the side contributes under "<name>.<column>": from `row`, or a null when the side
  // is padded and the schema has the column; nullptr when there is no such key.
  const Value* Find(const Row* row, std::string_view column) const {
    if (row != nullptr) return row->Get(column);
    return PadsColumn(column) ? &kNullValue : nullptr;
  }

  // Whether "<prefix><column>" passes KeyHasColumnSuffix for `wanted`, without building the key.
  bool KeyHasSuffix(std::string_view column, std::string_view wanted) const {
    const std::size_t key_size = prefix.size() + column.size();
    if (key_size == wanted.size()) {
      if (wanted.starts_with(prefix) && wanted.substr(prefix.size()) == column) return true;
    }
    const std::size_t needed = wanted.size() + 1;  // "." + wanted
    if (key_size <= wanted.size()) return false;
    if (column.size() >= needed) {
      return column.ends_with(wanted) && column[column.size() - needed] == '.';
    }
    // The match reaches back into the prefix: the column is the tail of `wanted`, and the dot
    // and the rest of `wanted` are the tail of the prefix.
    if (!wanted.ends_with(column)) return false;
    const std::string_view head = wanted.substr(0, wanted.size() - column.size());
    const std::string_view prefix_tail =
        std::string_view(prefix).substr(prefix.size() - (head.size() + 1));
    return prefix_tail.front() == '.' && prefix_tail.substr(1) == head;
  }

  // The first value in key order whose key passes KeyHasColumnSuffix for `wanted`, or nullptr.
  const Value* Search(const Row* row, std::string_view wanted) const {
    if (row != nullptr) {
      for (const auto& [column, v] : *row) {
        if (KeyHasSuffix(column, wanted)) return &v;
      }
      return nullptr;
    }
    for (std::string_view column : padded) {
      if (KeyHasSuffix(column, wanted)) return &kNullValue;
    }
    return nullptr;
  }

  // Adds the side's entries to `out`, after what is there.
  void AppendTo(Row& out, const Row* row) const {
    if (row != nullptr) {
      for (const auto& [column, v] : *row) out.Append(Key(column), v);
    } else {
      for (std::string_view column : padded) out.Append(Key(column), Value());
    }
  }

  std::string Key(std::string_view column) const {
    std::string key;
    key.reserve(prefix.size() + column.size());
    key.append(prefix).append(column);
    return key;
  }
};

// Builds joined rows for one pair of tables.
class Combiner {
 public:
  Combiner(Side left, Side right) : sides_{std::move(left), std::move(right)} {
    const std::string& a = sides_[0].prefix;
    const std::string& b = sides_[1].prefix;
    // Unless one prefix starts the other (a table joined with itself, or dotted names), every
    // key of one side sorts before every key of the other.
    separate_ = !a.starts_with(b) && !b.starts_with(a);
    right_first_ = separate_ && b < a;
  }

  const Side& side(int i) const { return sides_[i]; }
  bool separate() const { return separate_; }
  // The sides in key order (left first when they are not separate).
  int first() const { return right_first_ ? 1 : 0; }
  int second() const { return right_first_ ? 0 : 1; }

  // `left` and `right` (either may be null: padded) as one joined row. When keys collide the
  // right side's value replaces the left one's.
  JoinedRow Combine(const Row* left, const Row* right) const {
    const Row* rows[2] = {left, right};
    JoinedRow joined;
    joined.data.reserve(Size(0, left) + Size(1, right));
    // Appending in key order keeps building the sorted row linear; colliding keys go through
    // the row's replacing path, right after left.
    sides_[first()].AppendTo(joined.data, rows[first()]);
    sides_[second()].AppendTo(joined.data, rows[second()]);
    return joined;
  }

 private:
  std::size_t Size(int i, const Row* row) const {
    return row != nullptr ? row->size() : sides_[i].padded.size();
  }

  Side sides_[2];
  bool separate_ = true;
  bool right_first_ = false;
};

// Projects a pair of rows straight into the output row, copying only the selected entries, with
// exactly the result of JoinedRowProjector on the combined row.
class PairProjector {
 public:
  PairProjector(const Projection* projection, const Combiner& combiner)
      : combiner_(combiner), whole_(projection) {
    if (whole_.select_all() || !combiner.separate()) return;
    direct_ = true;
    // The whole-row projector's steps are in the order output rows are built by appending (among
    // equal names the later reference still wins); these follow it.
    steps_.reserve(whole_.steps().size());
    for (const JoinedRowProjector::Step& selected : whole_.steps()) {
      Step step;
      step.selected = selected;
      // With separate prefixes at most one side can hold the exact key.
      for (int i = 0; i < 2; ++i) {
        const std::string& prefix = combiner.side(i).prefix;
        if (selected.lookup.starts_with(prefix)) {
          step.exact_side = i;
          step.exact_column = selected.lookup.substr(prefix.size());
        }
      }
      steps_.push_back(std::move(step));
    }
  }

  bool select_all() const { return whole_.select_all(); }

  JoinedRow Project(const Row* left, const Row* right) const {
    if (!direct_) return whole_.Project(combiner_.Combine(left, right));
    const Row* rows[2] = {left, right};
    JoinedRow out;
    out.data.reserve(steps_.size());
    for (const Step& step : steps_) {
      const Value* found = nullptr;
      if (step.exact_side >= 0) {
        found = combiner_.side(step.exact_side).Find(rows[step.exact_side], step.exact_column);
      }
      if (found == nullptr && step.selected.search) {
        for (int i : {combiner_.first(), combiner_.second()}) {
          found = combiner_.side(i).Search(rows[i], step.selected.lookup);
          if (found != nullptr) break;
        }
      }
      if (found != nullptr) out.data.Append(step.selected.output, *found);
    }
    return out;
  }

  // For rows already combined (to run the predicate on them).
  JoinedRow ProjectCombined(JoinedRow joined) const { return whole_.Project(std::move(joined)); }

 private:
  struct Step {
    JoinedRowProjector::Step selected;
    int exact_side = -1;  // the side that may hold the exact key, or -1
    std::string exact_column;
  };

  const Combiner& combiner_;
  JoinedRowProjector whole_;
  bool direct_ = false;
  std::vector<Step> steps_;
};

// The state of one join run: the inputs and the rows produced so far.
class JoinRun {
 public:
  JoinRun(const Table& left, const Table& right, std::string_view left_column,
          std::string_view right_column, const JoinPredicate* predicate,
          const Projection* projection)
      : left_(left),
        right_(right),
        left_column_(left_column),
        right_column_(right_column),
        predicate_(predicate != nullptr && *predicate ? predicate : nullptr),
        combiner_(Side(left.name(), &left), Side(right.name(), &right)),
        projector_(projection, combiner_) {}

  const Table& left() const { return left_; }
  const Table& right() const { return right_; }
  std::string_view left_column() const { return left_column_; }
  std::string_view right_column() const { return right_column_; }

  void Reserve(std::size_t rows) {
    // A WHERE may keep few rows; only an unfiltered join can tell its size in advance.
    if (predicate_ == nullptr) output_.reserve(rows);
  }

  // Adds the row for `left` and `right` (null: the padded side) unless the predicate refuses
  // it; returns whether it was added.
  bool Emit(const Row* left, const Row* right) {
    if (predicate_ != nullptr) {
      JoinedRow joined = combiner_.Combine(left, right);
      if (!(*predicate_)(joined)) return false;
      output_.push_back(projector_.ProjectCombined(std::move(joined)));
    } else if (projector_.select_all()) {
      output_.push_back(combiner_.Combine(left, right));
    } else {
      output_.push_back(projector_.Project(left, right));
    }
    return true;
  }

  std::vector<JoinedRow> TakeOutput() { return std::move(output_); }
  std::size_t output_size() const { return output_.size(); }

 private:
  const Table& left_;
  const Table& right_;
  std::string_view left_column_;
  std::string_view right_column_;
  const JoinPredicate* predicate_;
  Combiner combiner_;
  PairProjector projector_;
  std::vector<JoinedRow> output_;
};

// Both tables' read locks for the length of a join: left first, released last. A table joined
// with itself is locked once, since the lock lets a waiting writer block a second read
// acquisition by the same thread.
class JoinLocks {
 public:
  JoinLocks(const Table& left, const Table& right) : left_(left.mutex()) {
    if (&right != &left) right_ = std::shared_lock<storage::RwLock>(right.mutex());
  }

 private:
  std::shared_lock<storage::RwLock> left_;
  std::shared_lock<storage::RwLock> right_;  // destroyed, so released, first
};

// The map from join value to ascending right-row positions: the right table's own index on the
// column, read-only, or one built for this join. The table's read lock must be held.
class JoinMap {
 public:
  JoinMap(const Table& table, std::string_view column) {
    const storage::IndexMap& indexes = table.IndexesUnsafe();
    if (auto it = indexes.find(std::string(column)); it != indexes.end()) {
      index_ = &it->second.data;
      return;
    }
    const std::vector<RowRef>& rows = table.RowsUnsafe();
    for (std::size_t position = 0; position < rows.size(); ++position) {
      if (const Value* v = rows[position]->Get(column)) built_[*v].push_back(position);
    }
  }

  JoinMap(const JoinMap&) = delete;
  JoinMap& operator=(const JoinMap&) = delete;

  bool reused() const { return index_ != nullptr; }

  // The positions of the right rows holding `v`, or null.
  const storage::Positions* Find(const Value& v) const {
    const storage::PositionMap& map = index_ != nullptr ? *index_ : built_;
    auto it = map.find(v);
    return it == map.end() ? nullptr : &it->second;
  }

 private:
  const storage::PositionMap* index_ = nullptr;
  storage::PositionMap built_;
};

// Calls on_match(left position, left row, partner positions) for each left row, in stored
// order, whose join value has partners.
template <typename OnMatch>
void Probe(const JoinRun& run, const JoinMap& map, OnMatch&& on_match) {
  const std::vector<RowRef>& rows = run.left().RowsUnsafe();
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const Row& row = *rows[position];
    const Value* v = row.Get(run.left_column());
    if (v == nullptr) continue;
    if (const storage::Positions* partners = map.Find(*v)) on_match(position, row, *partners);
  }
}

std::vector<JoinedRow> ExecuteInnerJoin(JoinRun& run) {
  JoinLocks locks(run.left(), run.right());
  log::Debug("Starting INNER JOIN", {{"left_table", run.left().name()},
                                     {"right_table", run.right().name()},
                                     {"left_column", run.left_column()},
                                     {"right_column", run.right_column()}});
  const JoinMap map(run.right(), run.right_column());
  if (map.reused()) log::Debug("Reusing existing index", {{"column", run.right_column()}});

  const std::vector<RowRef>& right_rows = run.right().RowsUnsafe();
  run.Reserve(run.left().RowsUnsafe().size());
  std::int64_t filtered = 0;
  Probe(run, map, [&](std::size_t, const Row& left, const storage::Positions& partners) {
    for (const std::size_t position : partners) {
      if (!run.Emit(&left, right_rows[position].get())) ++filtered;
    }
  });
  log::Info("INNER JOIN completed", {{"left_table", run.left().name()},
                                     {"right_table", run.right().name()},
                                     {"result_rows", run.output_size()},
                                     {"filtered_by_predicate", filtered}});
  return run.TakeOutput();
}

// The left, right and full kinds: `keep_left` and `keep_right` say which side's unmatched rows
// are added, padded.
std::vector<JoinedRow> ExecuteOuterJoin(JoinRun& run, bool keep_left, bool keep_right,
                                        std::string_view start_message) {
  JoinLocks locks(run.left(), run.right());
  log::Debug(start_message,
             {{"left_table", run.left().name()}, {"right_table", run.right().name()}});
  const JoinMap map(run.right(), run.right_column());

  const std::vector<RowRef>& left_rows = run.left().RowsUnsafe();
  const std::vector<RowRef>& right_rows = run.right().RowsUnsafe();
  run.Reserve((keep_left ? left_rows.size() : 0) + (keep_right ? right_rows.size() : 0));
  std::vector<std::uint8_t> left_matched(keep_left ? left_rows.size() : 0);
  std::vector<std::uint8_t> right_matched(keep_right ? right_rows.size() : 0);
  std::size_t left_marked = 0;
  std::size_t right_marked = 0;
  // Marking comes before the predicate: a row whose every pairing the WHERE refuses is matched
  // all the same and is not padded later.
  Probe(run, map,
        [&](std::size_t left_position, const Row& left, const storage::Positions& partners) {
          if (keep_left) {
            left_matched[left_position] = 1;
            ++left_marked;
          }
          for (const std::size_t position : partners) {
            if (keep_right && right_matched[position] == 0) {
              right_matched[position] = 1;
              ++right_marked;
            }
            run.Emit(&left, right_rows[position].get());
          }
        });
  if (keep_left) {
    for (std::size_t position = 0; position < left_rows.size(); ++position) {
      if (left_matched[position] == 0) run.Emit(left_rows[position].get(), nullptr);
    }
  }
  if (keep_right) {
    for (std::size_t position = 0; position < right_rows.size(); ++position) {
      if (right_matched[position] == 0) run.Emit(nullptr, right_rows[position].get());
    }
  }

  const std::size_t unmatched_left = left_rows.size() - left_marked;
  const std::size_t unmatched_right = right_rows.size() - right_marked;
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

JoinedRow CombineRows(const Row& left, const Row& right, std::string_view left_name,
                      std::string_view right_name) {
  return Combiner(Side(left_name, nullptr), Side(right_name, nullptr)).Combine(&left, &right);
}

JoinedRow CombineRowsWithNull(const Row* left, const Row* right, const Table& left_table,
                              const Table& right_table) {
  return Combiner(Side(left_table.name(), &left_table), Side(right_table.name(), &right_table))
      .Combine(left, right);
}

Expected<std::vector<JoinedRow>> ExecuteJoin(const Table* left, const Table* right,
                                             std::string_view left_column,
                                             std::string_view right_column, JoinType join_type,
                                             const JoinPredicate* predicate,
                                             const Projection* projection) {
  if (Status valid = ValidateJoinCondition(left, right, left_column, right_column); !valid) {
    return Fail(std::move(valid).error());
  }
  // Each output row is projected as it is made, under the locks: rows are immutable, so this
  // changes nothing but saves building whole joined rows only to cut them down.
  JoinRun run(*left, *right, left_column, right_column, predicate, projection);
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
