#include "query/bound_statement.h"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <queue>
#include <utility>

#include "query/access_path.h"
#include "value/order.h"

namespace kelvane::query {

namespace {

using value::Cell;

// Rows of a result on their way out: grouped, made distinct, ordered, cut to OFFSET and LIMIT.
class Collector {
 public:
  Collector(const BoundSelect& select, EvalContext& context)
      : select_(select),
        list_(*select.list),
        context_(context),
        width_(list_.width()),
        key_count_(select.order.size()),
        cells_(width_),
        keys_(key_count_),
        distinct_(0, RowHash{this}, RowEqual{this}) {
    if (select.grouping != nullptr) groups_.emplace(*select.grouping);
    if (select.limit) {
      wanted_ = static_cast<std::size_t>(std::max<std::int64_t>(0, *select.limit)) +
                static_cast<std::size_t>(select.offset);
    }
    // ORDER BY with LIMIT keeps only the best rows while it reads.
    top_ = !select.order.empty() && select.limit.has_value() && !select.distinct;
    // Rows that need no second look go straight into the result, in the order they come.
    direct_ = !groups_ && select.order.empty() && !select.distinct;
  }

  // Whether every row wanted is in (LIMIT without ORDER BY): the rest need not be read.
  bool done() const { return select_.order.empty() && !groups_ && wanted_ && staged_ >= *wanted_; }

  void Add(const RowRef& row) {
    if (groups_) {
      groups_->Add(row, context_);
      return;
    }
    Stage(row);
  }

  Result Finish() {
    if (direct_) return Labelled(std::move(direct_rows_));
    if (groups_) {
      groups_->Finish();
      const RowRef none;
      for (std::size_t group = 0; group < groups_->size(); ++group) {
        context_.group_keys = groups_->keys(group);
        context_.aggregates = groups_->results(group);
        if (select_.having && !select_.having->Matches(none, context_)) continue;
        Stage(none);
      }
    }
    std::vector<std::size_t> order(count_);
    for (std::size_t i = 0; i < count_; ++i) order[i] = i;
    if (!select_.order.empty()) {
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return Before(a, b); });
    }
    const std::size_t first =
        std::min<std::size_t>(static_cast<std::size_t>(select_.offset), order.size());
    std::size_t last = order.size();
    if (wanted_) last = std::min(last, *wanted_);
    ResultRows rows(width_);
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t row = order[i];
      const std::span<Cell> out = rows.AddRow();
      std::copy_n(stored_cells_.begin() + static_cast<std::ptrdiff_t>(row * width_), width_,
                  out.begin());
      if (row < stored_extras_.size() && stored_extras_[row]) {
        rows.SetExtras(*std::move(stored_extras_[row]));
      }
    }
    return Labelled(std::move(rows));
  }

 private:
  Result Labelled(ResultRows rows) const {
    Result result;
    result.message = fmt::format("Returned {} rows", rows.size());
    result.columns = list_.labels();
    std::vector<ColumnMetadata> metadata;
    metadata.reserve(width_);
    for (std::size_t i = 0; i < width_; ++i) {
      metadata.push_back(ColumnMetadata{list_.labels()[i], list_.types()[i]});
    }
    result.metadata = std::move(metadata);
    result.rows = std::move(rows);
    return result;
  }

  struct RowHash {
    using is_transparent = void;
    const Collector* collector;
    std::size_t operator()(std::size_t row) const {
      return value::HashForGrouping(collector->Cells(row));
    }
    std::size_t operator()(std::span<const Cell> cells) const {
      return value::HashForGrouping(cells);
    }
  };
  struct RowEqual {
    using is_transparent = void;
    const Collector* collector;
    bool operator()(std::size_t a, std::size_t b) const {
      return value::EqualForGrouping(collector->Cells(a), collector->Cells(b));
    }
    bool operator()(std::size_t a, std::span<const Cell> cells) const {
      return value::EqualForGrouping(collector->Cells(a), cells);
    }
    bool operator()(std::span<const Cell> cells, std::size_t a) const { return (*this)(a, cells); }
  };

  std::span<const Cell> Cells(std::size_t row) const {
    return std::span<const Cell>(stored_cells_).subspan(row * width_, width_);
  }
  std::span<const Cell> Keys(std::size_t row) const {
    return std::span<const Cell>(stored_keys_).subspan(row * key_count_, key_count_);
  }

  // How ORDER BY keys `x` and `y` compare: negative when `x` comes first, 0 for a tie.
  int CompareKeys(std::span<const Cell> x, std::span<const Cell> y) const {
    for (std::size_t i = 0; i < key_count_; ++i) {
      const int order = value::CompareForOrder(x[i], y[i]);
      if (order != 0) return select_.order[i].descending ? -order : order;
    }
    return 0;
  }

  // Whether row `a` comes before row `b` under ORDER BY (stored order among equals).
  bool Before(std::size_t a, std::size_t b) const {
    const int order = CompareKeys(Keys(a), Keys(b));
    return order != 0 ? order < 0 : sequence_[a] < sequence_[b];
  }

  // Takes the row made by `row` (a source row, or the current group).
  void Stage(const RowRef& row) {
    if (direct_) {
      if (staged_++ < static_cast<std::size_t>(select_.offset)) return;
      const std::span<Cell> out = direct_rows_.AddRow();
      list_.Fill(row, context_, out);
      if (list_.has_extras()) {
        value::Row found = list_.Extras(row);
        if (!found.empty()) direct_rows_.SetExtras(std::move(found));
      }
      return;
    }
    if (top_ && count_ == *wanted_ && list_.names_only()) {
      // ORDER BY ... LIMIT with every best row found so far: most rows lose to the worst of
      // them, which their keys alone tell, so only a row that wins is read whole. (Reading names
      // cannot fail, so skipping the rest changes no outcome.)
      if (*wanted_ == 0) {
        ++staged_;
        return;
      }
      for (std::size_t i = 0; i < key_count_; ++i) {
        const BoundSelect::OrderKey& key = select_.order[i];
        keys_[i] = key.column ? list_.NameValue(*key.column, row)
                              : key.expression->Evaluate(row, context_);
      }
      // Taken after every stored row, it loses a tie.
      if (CompareKeys(keys_, Keys(heap_.top())) >= 0) {
        ++staged_;
        return;
      }
    }
    std::fill(cells_.begin(), cells_.end(), Cell());
    list_.Fill(row, context_, cells_);
    if (select_.distinct) {
      if (distinct_.contains(std::span<const Cell>(cells_))) return;
    }
    for (std::size_t i = 0; i < key_count_; ++i) {
      const BoundSelect::OrderKey& key = select_.order[i];
      keys_[i] = key.column ? cells_[*key.column] : key.expression->Evaluate(row, context_);
    }
    std::optional<value::Row> extras;
    if (list_.has_extras()) {
      value::Row found = list_.Extras(row);
      if (!found.empty()) extras = std::move(found);
    }
    const std::size_t sequence = staged_++;
    if (top_ && count_ == *wanted_) {
      // The worst row kept goes when this one comes before it. The row is stored first in the
      // place after the kept ones.
      if (*wanted_ == 0) return;
      const std::size_t worst = heap_.top();
      Put(count_, sequence, std::move(extras));
      if (!Before(count_, worst)) return;
      heap_.pop();
      Move(count_, worst);
      heap_.push(worst);
      return;
    }
    const std::size_t slot = count_++;
    Put(slot, sequence, std::move(extras));
    if (select_.distinct) distinct_.insert(slot);
    if (top_) heap_.push(slot);
  }

  // Stores the current row's cells and keys as row `row`.
  void Put(std::size_t row, std::size_t sequence, std::optional<value::Row> extras) {
    if (stored_cells_.size() < (row + 1) * width_) stored_cells_.resize((row + 1) * width_);
    if (stored_keys_.size() < (row + 1) * key_count_) stored_keys_.resize((row + 1) * key_count_);
    if (sequence_.size() < row + 1) sequence_.resize(row + 1);
    if (stored_extras_.size() < row + 1) stored_extras_.resize(row + 1);
    std::copy(cells_.begin(), cells_.end(),
              stored_cells_.begin() + static_cast<std::ptrdiff_t>(row * width_));
    std::copy(keys_.begin(), keys_.end(),
              stored_keys_.begin() + static_cast<std::ptrdiff_t>(row * key_count_));
    sequence_[row] = sequence;
    stored_extras_[row] = std::move(extras);
  }

  // Moves stored row `row` into row `slot`.
  void Move(std::size_t row, std::size_t slot) {
    std::move(stored_cells_.begin() + static_cast<std::ptrdiff_t>(row * width_),
              stored_cells_.begin() + static_cast<std::ptrdiff_t>((row + 1) * width_),
              stored_cells_.begin() + static_cast<std::ptrdiff_t>(slot * width_));
    std::move(stored_keys_.begin() + static_cast<std::ptrdiff_t>(row * key_count_),
              stored_keys_.begin() + static_cast<std::ptrdiff_t>((row + 1) * key_count_),
              stored_keys_.begin() + static_cast<std::ptrdiff_t>(slot * key_count_));
    sequence_[slot] = sequence_[row];
    stored_extras_[slot] = std::move(stored_extras_[row]);
  }

  const BoundSelect& select_;
  const SelectList& list_;
  EvalContext& context_;
  const std::size_t width_;
  const std::size_t key_count_;
  std::optional<GroupTable> groups_;
  std::optional<std::size_t> wanted_;  // OFFSET + LIMIT rows
  bool top_ = false;
  bool direct_ = false;
  ResultRows direct_rows_{width_};

  std::vector<Cell> cells_;  // the current row's
  std::vector<Cell> keys_;   //
  std::size_t staged_ = 0;   // rows taken so far
  std::size_t count_ = 0;    // rows kept
  std::vector<Cell> stored_cells_;
  std::vector<Cell> stored_keys_;
  std::vector<std::size_t> sequence_;
  std::vector<std::optional<value::Row>> stored_extras_;
  absl::flat_hash_set<std::size_t, RowHash, RowEqual> distinct_;
  // ORDER BY with LIMIT: the rows kept, the one that comes last on top.
  struct Later {
    const Collector* collector;
    bool operator()(std::size_t a, std::size_t b) const { return collector->Before(a, b); }
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, Later> heap_{Later{this}};
};

}  // namespace

Expected<Result> BoundSelect::Run() const {
  EvalContext context;
  Collector collector(*this, context);
  if (joins.empty()) {
    const storage::Table& table = *tables.front();
    // Cells are copied out under the read lock: writers change them in place.
    ReaderLock lock(table.mutex());
    RowTuple tuple(table);
    const RowRef row = tuple.ref();
    const BoundCondition* condition = where ? &*where : nullptr;
    ForEachRowToVisit(table, CandidatesOf(condition, table), [&](storage::RowId id) {
      if (collector.done()) return;
      tuple.Set(0, id);
      if (condition != nullptr && !condition->Matches(row, context)) return;
      collector.Add(row);
    });
  } else {
    if (Status valid = ValidateJoins(*scope, joins); !valid) {
      return Fail(std::move(valid).error().Wrap("JOIN execution failed: "));
    }
    RunJoins(*scope, joins, where ? &*where : nullptr, context,
             [&](const RowRef& row) { collector.Add(row); });
  }
  if (context.error) return Fail(*std::move(context.error));
  Result result = collector.Finish();
  if (context.error) return Fail(*std::move(context.error));
  return result;
}

}  // namespace kelvane::query
