// Table: one table in memory, with its schema, rows, unique indexes, auto-increment sequence and
// dirty flag.
//
// Rows are stored in columns: one vector of cells per distinct column name of the schema (a
// "slot"; two schema columns of one name share it), indexed by row id. Stored order is ascending
// row id. A delete marks its rows deleted and leaves every other row where it is; once deleted
// ids outnumber the live ones the table is compacted, numbering its rows afresh. Keys that a
// row holds beyond the schema (only hand-edited files have them) sit in a side map by row id.
//
// Thread-safe (provides internal synchronization): Insert, Update and Delete take the table's
// write lock, SelectAll and Select its read lock. Code that reads or changes the table's data
// directly (index builder, writer, query engine) holds mutex() itself, exclusively or shared,
// and then uses the *Unsafe members; cells must be copied out before the lock is released, since
// writers change them in place. The lock gives waiting writers precedence: never take a read
// lock already held.

#ifndef KELVANE_STORAGE_TABLE_H_
#define KELVANE_STORAGE_TABLE_H_

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/cell_column.h"
#include "storage/rw_lock.h"
#include "storage/table_schema.h"
#include "storage/unique_index.h"
#include "value/cell.h"
#include "value/row.h"

namespace kelvane::storage {

// A condition on one whole row. Only reads the row; must not call back into the table.
using Predicate = std::function<bool(const value::Row&)>;

// Finds the rows a statement changes: called under the table's write lock, appends the ids of
// the chosen live rows to `matches` in ascending order. Must not call back into the table other
// than through its *Unsafe readers.
using RowFinder = absl::FunctionRef<void(const class Table& table, std::vector<RowId>* matches)>;

// A unique index of a table, with the column it serves.
struct Index {
  std::string column;
  std::size_t slot = 0;
  UniqueIndex keys;
  bool unique = true;  // a second row with an existing key is refused
};

// A table's rows as the loader builds them.
struct TableData {
  // One column of cells per slot of the schema (see Table::Slots), each `rows` long.
  std::vector<CellColumn> columns;
  std::size_t rows = 0;
  // Row id -> the row's keys that are not columns of the schema.
  absl::flat_hash_map<RowId, value::Row> extras;
};

class Table {
 public:
  // A table as loaded: no indexes yet, not dirty. The rows' keys that are schema columns go to
  // the columns, the others to the side map.
  Table(std::string name, std::string path, TableSchema schema, std::vector<value::Row> rows,
        std::int64_t last_insert_id);
  Table(std::string name, std::string path, TableSchema schema, std::int64_t last_insert_id,
        TableData data);

  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Fixed at load; safe to read without the lock.
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  const TableSchema& schema() const { return schema_; }

  // The distinct column names of `schema` in schema order: the slots of a table over it.
  static std::vector<std::string> Slots(const TableSchema& schema);
  // The slot of the column named exactly `name`, if the schema has one. No lock needed.
  std::optional<std::size_t> FindSlot(std::string_view name) const;
  std::size_t slot_count() const { return slot_names_.size(); }
  const std::string& slot_name(std::size_t slot) const { return slot_names_[slot]; }
  // The slot of the schema's column number `column`.
  std::size_t slot_of_column(std::size_t column) const { return column_slots_[column]; }

  // Adds one row (a copy of `row`), enforcing in order: the auto-increment rules (the sequence
  // advances even if a later check fails), presence of the primary key, not-null and type
  // checks, the e-mail form of EMAIL columns, and unique indexes. On failure nothing but the
  // sequence has changed; the error carries a ConstraintError where the rule names one.
  Status Insert(const value::Row& row);

  // Every stored row, in stored order, as a new map.
  std::vector<value::Row> SelectAll() const;

  // The stored rows for which `predicate` is true, in stored order, as new maps.
  std::vector<value::Row> Select(const Predicate& predicate) const;

  // Sets the columns of `updates` in every row `find` chooses; returns how many rows it chose.
  // Fails, changing nothing, when a row is chosen and `updates` names a column the schema lacks
  // (ColumnNotFoundError), when the result would repeat a key in a unique or primary-key column,
  // or when an EMAIL value has not the stored e-mail form (ConstraintError).
  Expected<std::int64_t> Update(RowFinder find, const value::Row& updates);
  // As above, for the rows for which `predicate` is true.
  Expected<std::int64_t> Update(const Predicate& predicate, const value::Row& updates);

  // Removes every row `find` chooses; returns how many. Never fails.
  std::int64_t Delete(RowFinder find);
  // As above, for the rows for which `predicate` is true.
  std::int64_t Delete(const Predicate& predicate);

  // The table's lock; see the file comment.
  RwLock& mutex() const { return mutex_; }

  // The auto-increment sequence and the dirty flag, read under the read lock (so never call
  // these while holding mutex()).
  std::int64_t LastInsertId() const;
  bool Dirty() const;

  // Whether `column` has an index. The set of indexed columns is fixed once the indexes are
  // built (before the table is shared), so this needs no lock.
  bool HasIndex(std::string_view column) const;

  // --- The caller holds mutex() (shared suffices for these). ---
  // Row ids run from 0 up to this bound, deleted ones included.
  RowId RowIdLimitUnsafe() const { return row_limit_; }
  bool IsLiveUnsafe(RowId id) const {
    return id < row_limit_ && (deleted_count_ == 0 || !IsDeleted(id));
  }
  // The number of live rows.
  std::size_t RowCountUnsafe() const { return row_limit_ - deleted_count_; }
  // Calls f(id) for every live row, in stored order.
  template <typename F>
  void ForEachRowUnsafe(F&& f) const {
    if (deleted_count_ == 0) {
      for (RowId id = 0; id < row_limit_; ++id) f(id);
      return;
    }
    for (RowId id = 0; id < row_limit_; ++id) {
      if (!IsDeleted(id)) f(id);
    }
  }
  const value::Cell& CellUnsafe(RowId id, std::size_t slot) const { return columns_[slot][id]; }
  const CellColumn& ColumnUnsafe(std::size_t slot) const { return columns_[slot]; }
  // Whether any row holds keys beyond the schema.
  bool HasExtrasUnsafe() const { return !extras_.empty(); }
  // The keys of row `id` beyond the schema, or nullptr when it has none.
  const value::Row* ExtrasUnsafe(RowId id) const;
  // Row `id` as a map from key to value, its keys beyond the schema included.
  value::Row MaterializeRowUnsafe(RowId id) const;
  // The index of the column named `column`, or nullptr.
  const Index* FindIndexUnsafe(std::string_view column) const;
  // The indexes, in schema order of their columns.
  const std::vector<Index>& IndexesUnsafe() const { return indexes_; }
  std::int64_t LastInsertIdUnsafe() const { return last_insert_id_; }
  bool DirtyUnsafe() const { return dirty_; }
  // Bytes held by the cells, the side map and the indexes (long texts counted once per cell).
  std::size_t AllocatedBytesUnsafe() const;

  // --- The caller holds mutex() exclusively. ---
  // Replaces every index; called by the index builder. Each index serves a schema column and
  // reads the cells of this table's slot for it.
  void SetIndexesUnsafe(std::vector<Index> indexes);
  void MarkDirtyUnsafe() { dirty_ = true; }

 private:
  bool IsDeleted(RowId id) const { return (deleted_[id / 64] >> (id % 64)) & 1; }

  // A row's values laid out by slot (nullptr where the row lacks the key), and whether the row
  // holds keys that are no column of the table.
  struct SlotValues {
    std::vector<const value::Value*> by_slot;
    bool has_extras = false;
  };

  void InitSlots();
  // Finds every slot's value in one walk over the row's sorted keys beside the sorted slot names.
  SlotValues ValuesBySlot(const value::Row& row) const;
  // Appends the row's values to the columns and the side map; returns its id.
  RowId AppendUnsafe(const value::Row& row, const SlotValues& values);

  // The checks of Insert after the key rules: not-null, type and e-mail form, column by column
  // in schema order.
  Status ValidateInsertRowUnsafe(const SlotValues& values) const;

  // Fails when setting `updates` in the rows `matched` (ascending) would leave one key twice in
  // a unique index.
  Status CheckUpdateUniqueUnsafe(
      const std::vector<RowId>& matched,
      const std::vector<std::pair<std::size_t, value::Cell>>& updates) const;

  // Numbers the live rows afresh from 0 in stored order and rebuilds the indexes.
  void CompactUnsafe();

  mutable RwLock mutex_;
  const std::string name_;
  const std::string path_;
  const TableSchema schema_;
  std::vector<std::string> slot_names_;
  std::vector<std::size_t> column_slots_;  // per schema column
  std::map<std::string, std::size_t, std::less<>> slot_by_name_;
  std::optional<std::size_t> auto_slot_;  // the auto-increment column's slot

  std::vector<CellColumn> columns_;  // per slot, row_limit_ cells each
  absl::flat_hash_map<RowId, value::Row> extras_;
  std::vector<std::uint64_t> deleted_;  // a bit per row id
  RowId row_limit_ = 0;
  std::size_t deleted_count_ = 0;

  std::vector<Index> indexes_;
  std::vector<std::string> indexed_columns_;  // fixed when indexes are built
  std::int64_t last_insert_id_ = 0;
  bool dirty_ = false;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_TABLE_H_
