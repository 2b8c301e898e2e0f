// Table: one table in memory, with its schema, rows, unique hash indexes, auto-increment
// sequence and dirty flag.
//
// Thread-safe (provides internal synchronization): Insert, Update and Delete take the table's
// write lock, SelectAll and Select its read lock. Stored rows are immutable and shared
// (RowRef): readers keep the rows they were handed after the lock is released, and Update
// replaces a row object rather than changing it, so no reader ever sees a row change.
//
// Code that works on the table's data directly (index builder, writer, join engine) holds
// mutex() itself — exclusively or shared — and then uses the *Unsafe accessors.
// The lock gives waiting writers precedence: never take a read lock already held.

#ifndef KELVANE_STORAGE_TABLE_H_
#define KELVANE_STORAGE_TABLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/hash_map.h"
#include "storage/index.h"
#include "storage/rw_lock.h"
#include "storage/table_schema.h"
#include "value/row.h"

namespace kelvane::storage {

// A stored row: immutable, shared between the table and whoever read it.
using RowRef = std::shared_ptr<const value::Row>;

// A condition on one row. Only reads the row; must not call back into the table.
using Predicate = std::function<bool(const value::Row&)>;

using IndexMap = HashMap<std::string, Index>;

class Table {
 public:
  // A table as loaded: no indexes yet, not dirty.
  Table(std::string name, std::string path, TableSchema schema, std::vector<value::Row> rows,
        std::int64_t last_insert_id);

  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Fixed at load; safe to read without the lock.
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  const TableSchema& schema() const { return schema_; }

  // Adds one row (a copy of `row`), enforcing in order: the auto-increment rules (the sequence
  // advances even if a later check fails), presence of the primary key, not-null and type
  // checks, the e-mail form of EMAIL columns, and unique indexes. On failure nothing but the
  // sequence has changed; the error carries a ConstraintError where the rule names one.
  Status Insert(const value::Row& row);

  // Every stored row, in stored order.
  std::vector<RowRef> SelectAll() const;

  // The stored rows for which `predicate` is true, in stored order.
  std::vector<RowRef> Select(const Predicate& predicate) const;

  // Sets the columns of `updates` in every row for which `predicate` is true; returns how many
  // rows matched. Fails, changing nothing, when a matching row exists and `updates` names a
  // column the schema lacks (ColumnNotFoundError), when the result would repeat a value in a
  // unique or primary-key column, or when an EMAIL value has not the stored e-mail form
  // (ConstraintError).
  Expected<std::int64_t> Update(const Predicate& predicate, const value::Row& updates);

  // Removes every row for which `predicate` is true; returns how many. Never fails.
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

  // --- The caller holds mutex() (shared suffices for the const accessors). ---
  const std::vector<RowRef>& RowsUnsafe() const { return rows_; }
  const IndexMap& IndexesUnsafe() const { return indexes_; }
  std::int64_t LastInsertIdUnsafe() const { return last_insert_id_; }
  bool DirtyUnsafe() const { return dirty_; }

  // --- The caller holds mutex() exclusively. ---
  // Replaces every index; called by the index builder. Every index is over a schema column.
  void SetIndexesUnsafe(IndexMap indexes);
  void MarkDirtyUnsafe() { dirty_ = true; }

 private:
  // The checks of Insert after the key rules: not-null, type and e-mail form, column by column
  // in schema order.
  Status ValidateInsertRowUnsafe(const value::Row& row) const;

  // Fails when setting `updates` in the rows at `matched` (ascending) would leave one value
  // twice in a unique index.
  Status CheckUpdateUniqueUnsafe(const std::vector<std::size_t>& matched,
                                 const value::Row& updates) const;

  // Moves the index entries of the row at `position` from `old_row`'s values to the values of
  // the row now stored there, for the columns named in `updates`.
  void ReindexUpdatedRowUnsafe(std::size_t position, const value::Row& old_row,
                               const value::Row& updates);

  // Renumbers every index entry after a delete: `new_position[p]` is the new place of the row
  // that was at p, or SIZE_MAX for a removed row.
  void RemapIndexesUnsafe(const std::vector<std::size_t>& new_position);

  mutable RwLock mutex_;
  const std::string name_;
  const std::string path_;
  const TableSchema schema_;
  std::vector<RowRef> rows_;
  IndexMap indexes_;
  std::vector<std::string> indexed_columns_;  // keys of indexes_, fixed when indexes are built
  std::int64_t last_insert_id_ = 0;
  bool dirty_ = false;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_TABLE_H_
