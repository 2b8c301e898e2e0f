// Table: one table in memory, with its schema, rows, unique indexes, the indexes CREATE INDEX
// made, auto-increment sequence and dirty flag.
//
// Rows are stored in columns: one vector of cells per distinct column name of the schema (a
// "slot"; two schema columns of one name share it), indexed by row id. Keys that some loaded row
// holds beyond the schema (only hand-edited files have them) get slots of their own after the
// schema's, stored sparsely and absent in the rows that lack them; readers bind them like any
// column, statements never write them. The slots are fixed once the table is built. Stored order
// is ascending row id. A delete marks its rows deleted and leaves every other row where it is;
// once deleted ids outnumber the live ones the table is compacted, numbering its rows afresh.
//
// Thread-safe (provides internal synchronization): Insert, Update and Delete take the table's
// write lock. Code that reads or changes the table's data directly (index builder, writer, query
// engine) holds mutex() itself, exclusively or shared, and then uses the *Unsafe members; cells
// must be copied out before the lock is released, since writers change them in place. The lock
// gives waiting writers precedence: never take a read lock already held. The *Unsafe members
// state the lock they need in thread-safety annotations, which `make thread-safety` checks.
//
// Every change allocates what it needs before it changes anything, so a failed allocation
// (std::bad_alloc, which the statement engine turns into an error) leaves the table as it was.

#ifndef KELVANE_STORAGE_TABLE_H_
#define KELVANE_STORAGE_TABLE_H_

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/cell_column.h"
#include "storage/metadata.h"
#include "storage/non_unique_index.h"
#include "storage/rw_lock.h"
#include "storage/sparse_column.h"
#include "storage/table_schema.h"
#include "storage/unique_index.h"
#include "value/cell.h"
#include "value/row.h"

namespace kelvane::storage {

// Finds the rows a statement changes: called under the table's write lock, appends the ids of
// the chosen live rows to `matches` in ascending order. Must not call back into the table other
// than through its *Unsafe readers. (The call passes no lock requirement on: a finder that reads
// the table declares ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) itself.)
using RowFinder = absl::FunctionRef<void(const class Table& table, std::vector<RowId>* matches)>;

// One change to a table, as a statement makes it: shown to a ChangeSink once every check has
// passed and before anything is changed.
struct TableChange {
  enum class Kind : std::uint8_t { kInsert, kUpdate, kDelete };
  Kind kind = Kind::kInsert;
  // kUpdate, kDelete: the rows changed, ascending. kInsert: the ids the new rows take, in order.
  std::span<const RowId> rows;
  // The slots given for each row: every schema slot (kInsert), the slots set (kUpdate), none
  // (kDelete).
  std::span<const std::size_t> slots;
  // Row after row, one cell per slot: the new values (absent where an inserted row has none).
  std::span<const value::Cell> cells;
  // The auto-increment sequence once the change is made.
  std::int64_t last_insert_id = 0;
};

// What a sink hands back for a change it recorded, to be given to Settle.
using ChangeReceipt = std::uint64_t;

// Where changes are recorded before they are made (defined below Table).
class ChangeSink;

// What a change does beyond the table itself: where it is recorded, and who is shown each row
// it changed (under the write lock: after an insert or update, before a delete).
struct WriteHooks {
  WriteHooks() = default;
  // Spelled out, so that `WriteHooks{sink}` leaves `changed` empty without a warning.
  WriteHooks(ChangeSink* sink_in, std::function<void(const Table& table, RowId id)> changed_in = {},
             bool store_nulls_in = false)
      : sink(sink_in), changed(std::move(changed_in)), store_nulls(store_nulls_in) {}

  ChangeSink* sink = nullptr;
  std::function<void(const Table& table, RowId id)> changed;
  // Whether a null written to a column is a statement's NULL, which leaves the column without a
  // value (as a row file holds it; the not-null rule applies), rather than a value the type
  // check refuses.
  bool store_nulls = false;
};

// Computes the new values of one row an update chose: fills `cells` (one per column set, in the
// order given) from the row's current cells, which it may read through the table's *Unsafe
// readers. A failure refuses the whole update.
using RowAssigner =
    absl::FunctionRef<Status(const Table& table, RowId id, std::span<value::Cell> cells)>;

// A unique index of a table, with the column it serves.
struct Index {
  std::string column;
  std::size_t slot = 0;
  UniqueIndex keys;
};

// A table's rows as the loader builds them.
struct TableData {
  // One column of cells per schema slot (see Table::Slots), each `rows` long.
  std::vector<CellColumn> columns;
  std::size_t rows = 0;
  // The keys rows hold beyond the schema, by name, each with the rows holding it.
  std::map<std::string, SparseColumn, std::less<>> extras;
};

class Table {
 public:
  // A table as loaded: no indexes yet, not dirty. The rows' keys that are schema columns go to
  // the columns, the others to slots of their own.
  Table(std::string name, std::string path, TableSchema schema, std::vector<value::Row> rows,
        std::int64_t last_insert_id);
  Table(std::string name, std::string path, TableSchema schema, std::int64_t last_insert_id,
        TableData data);

  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Fixed at load; safe to read without the lock.
  const std::string& name() const { return name_; }
  const TableSchema& schema() const { return schema_; }
  // The table's directory. Changes only when its database is renamed, under the registry's
  // exclusive lock and the database's maintenance lock (see SetPathUnsafe); read it under either.
  const std::string& path() const { return path_; }

  // The distinct column names of `schema` in schema order: the schema slots of a table over it.
  static std::vector<std::string> Slots(const TableSchema& schema);

  // --- Slots are fixed once the table is built: no lock needed. ---
  // Every slot: the schema's first, then the keys beyond the schema in name order.
  std::size_t slot_count() const { return slot_names_.size(); }
  const std::string& slot_name(std::size_t slot) const { return slot_names_[slot]; }
  // Whether `slot` holds a key beyond the schema.
  bool is_extra_slot(std::size_t slot) const { return slot >= schema_slot_count_; }
  // Whether some slot holds a key beyond the schema.
  bool has_extra_slots() const { return slot_names_.size() > schema_slot_count_; }
  // The slot named exactly `name`, a schema column or a key beyond the schema.
  std::optional<std::size_t> FindSlot(std::string_view name) const;
  // The slot of the schema column named exactly `name`, if the schema has one.
  std::optional<std::size_t> FindColumnSlot(std::string_view name) const;
  // The slot of the schema's column number `column`.
  std::size_t slot_of_column(std::size_t column) const { return column_slots_[column]; }

  // Adds `rows` (copies), all or none, each checked in order: every key a column of the schema
  // (ColumnNotFoundError, nothing changed), the auto-increment rules (a row's number is spent
  // even if a later check fails), presence of the primary key, not-null and type checks, the
  // e-mail form of EMAIL columns, and unique indexes (against the table and the rows before it).
  // On failure nothing but the sequence has changed; the error carries a ConstraintError where
  // the rule names one.
  Status Insert(std::span<const value::Row> rows, const WriteHooks& hooks = {})
      ABSL_LOCKS_EXCLUDED(mutex_);
  Status Insert(const value::Row& row) ABSL_LOCKS_EXCLUDED(mutex_) {
    return Insert(std::span<const value::Row>(&row, 1));
  }

  // Sets the columns named `columns` in every row `find` chooses, to the values `assign` gives
  // each row; returns how many rows it chose. Fails, changing nothing, when a row is chosen and a
  // column is not in the schema (ColumnNotFoundError), when `assign` fails, when an EMAIL value
  // has not the stored e-mail form, or when the result would hold a key twice in a unique or
  // primary-key column (ConstraintError).
  Expected<std::int64_t> Update(RowFinder find, std::span<const std::string> columns,
                                RowAssigner assign, const WriteHooks& hooks = {})
      ABSL_LOCKS_EXCLUDED(mutex_);
  // As above, setting every chosen row's columns to the values of `updates`.
  Expected<std::int64_t> Update(RowFinder find, const value::Row& updates,
                                const WriteHooks& hooks = {}) ABSL_LOCKS_EXCLUDED(mutex_);

  // Removes every row `find` chooses; returns how many. Fails only when the sink refuses.
  Expected<std::int64_t> Delete(RowFinder find, const WriteHooks& hooks = {})
      ABSL_LOCKS_EXCLUDED(mutex_);

  // Puts back rows that a delete removed, as taking a change back needs: `ordinals`
  // (ascending) are the places the rows take among the live rows once restored, `cells` holds
  // each row's cell for every slot (Slots order, then the extra slots), row after row. Numbers
  // the rows afresh and rebuilds the indexes. Fails, changing nothing, when an ordinal is out of
  // order or out of range or the cells do not match.
  Status RestoreRows(std::span<const std::uint32_t> ordinals, std::span<const value::Cell> cells)
      ABSL_LOCKS_EXCLUDED(mutex_);

  // The table's lock; see the file comment.
  RwLock& mutex() const ABSL_LOCK_RETURNED(mutex_) { return mutex_; }

  // The auto-increment sequence and the dirty flag, read under the read lock (so never call
  // these while holding mutex()).
  std::int64_t LastInsertId() const ABSL_LOCKS_EXCLUDED(mutex_);
  bool Dirty() const ABSL_LOCKS_EXCLUDED(mutex_);

  // Whether `column` has an index. The set of indexed columns is fixed once the indexes are
  // built (before the table is shared), so this needs no lock.
  bool HasIndex(std::string_view column) const;
  // Whether an index CREATE INDEX made serves `column`. Takes the read lock (so never call this
  // while holding mutex()).
  bool HasCreatedIndex(std::string_view column) const ABSL_LOCKS_EXCLUDED(mutex_);

  // --- The caller holds mutex() (shared suffices for these). ---
  // Row ids run from 0 up to this bound, deleted ones included.
  RowId RowIdLimitUnsafe() const ABSL_SHARED_LOCKS_REQUIRED(mutex_) { return row_limit_; }
  bool IsLiveUnsafe(RowId id) const ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    return id < row_limit_ && (deleted_count_ == 0 || !IsDeleted(id));
  }
  // The number of live rows.
  std::size_t RowCountUnsafe() const ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    return row_limit_ - deleted_count_;
  }
  // Calls f(id) for every live row, in stored order. A callback that reads the table declares
  // ABSL_SHARED_LOCKS_REQUIRED(<its name for the table>.mutex()). (Unchecked inside: the analysis
  // cannot match that requirement, stated on the caller's name for this table, with mutex_; the
  // requirement below is still checked at every call.)
  template <typename F>
  void ForEachRowUnsafe(F&& f) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    if (deleted_count_ == 0) {
      for (RowId id = 0; id < row_limit_; ++id) f(id);
      return;
    }
    for (RowId id = 0; id < row_limit_; ++id) {
      if (!IsDeleted(id)) f(id);
    }
  }
  // The cell of row `id` in `slot`: absent where the row has no value under the slot's name.
  const value::Cell& CellUnsafe(RowId id, std::size_t slot) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    if (slot < columns_.size()) [[likely]] {
      return columns_[slot][id];
    }
    return sparse_[slot - columns_.size()].Get(id);
  }
  // The cells of a schema slot.
  const CellColumn& ColumnUnsafe(std::size_t slot) const ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    return columns_[slot];
  }
  // The index of the column named `column`, or nullptr.
  const Index* FindIndexUnsafe(std::string_view column) const ABSL_SHARED_LOCKS_REQUIRED(mutex_);
  // The indexes, in schema order of their columns.
  const std::vector<Index>& IndexesUnsafe() const ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    return indexes_;
  }
  std::int64_t LastInsertIdUnsafe() const ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    return last_insert_id_;
  }
  bool DirtyUnsafe() const ABSL_SHARED_LOCKS_REQUIRED(mutex_) { return dirty_; }
  // Bytes held by the cells and the indexes (long texts counted once per cell).
  std::size_t AllocatedBytesUnsafe() const ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  // The places of the live rows `ids` (ascending) among the table's live rows in stored order,
  // appended to `ordinals`: a row's ordinal is the number of live rows stored before it. Unlike
  // ids, ordinals survive a compaction and a save followed by a load.
  void OrdinalsOfUnsafe(std::span<const RowId> ids, std::vector<std::uint32_t>* ordinals) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_);
  // The ids of the live rows at `ordinals` (ascending), appended to `ids`. Fails when an ordinal
  // is out of order or not below the number of live rows.
  Status IdsOfOrdinalsUnsafe(std::span<const std::uint32_t> ordinals, std::vector<RowId>* ids) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  // The indexes CREATE INDEX made, in creation order (as meta.json lists them).
  const std::vector<IndexMeta>& CreatedIndexesUnsafe() const ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    return created_definitions_;
  }
  // The created index over `slot`, or nullptr: the first made, when several serve the slot.
  const NonUniqueIndex* FindCreatedIndexUnsafe(std::size_t slot) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  // A frozen copy of the table as it is now, with its directory at `path`: the same schema,
  // rows, sequence, dirty flag and created indexes' definitions, and no indexes. The copy shares
  // the cells' storage, so taking it costs a pointer per 65,536 cells (plus the sparse slots,
  // copied); the table's later writes copy what they change. The copy may be read on any thread
  // (under its own lock) while the table goes on.
  std::unique_ptr<Table> SnapshotUnsafe(std::string path) const ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  // --- The caller holds mutex() exclusively. ---
  // Replaces every index; called by the index builder. Each index serves a schema column and
  // reads the cells of this table's slot for it.
  void SetIndexesUnsafe(std::vector<Index> indexes) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Adds an index made by CREATE INDEX over the schema column `definition.column`, built over the
  // rows there are now; the caller has checked that the column exists and the name is free.
  void AddCreatedIndexUnsafe(IndexMeta definition) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Drops the created index named `name`; returns whether there was one.
  bool DropCreatedIndexUnsafe(std::string_view name) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Sets the created indexes' definitions, as meta.json lists them, without building them.
  void SetCreatedIndexDefinitionsUnsafe(std::vector<IndexMeta> definitions)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Builds the created indexes afresh from their definitions, over the rows as they are. A
  // definition whose column is not in the schema (a hand-edited file) is dropped, logging WARN
  // "index dropped".
  void BuildCreatedIndexesUnsafe() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void MarkDirtyUnsafe() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { dirty_ = true; }
  // Takes the table out of service (or back into it) for a table statement that drops or
  // replaces it: meanwhile every write fails, so that none lands in a table that is no longer
  // saved.
  void SetRetiredUnsafe(bool retired) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { retired_ = retired; }
  // Sets the auto-increment sequence, as the journal's recovery restores it.
  void SetLastInsertIdUnsafe(std::int64_t last_insert_id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    last_insert_id_ = last_insert_id;
  }
  // Moves the table's directory name along with its renamed database (see path()).
  void SetPathUnsafe(std::string path) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    path_ = std::move(path);
  }

 private:
  // Ids counted per entry of deleted_per_block_: 64 words of the deleted bitmap.
  static constexpr RowId kIdsPerCountBlock = 4096;

  struct SnapshotTag {};
  Table(const Table& source, std::string path, SnapshotTag);

  bool IsDeleted(RowId id) const ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    return (deleted_[id / 64] >> (id % 64)) & 1;
  }
  // Marks live row `id` deleted.
  void MarkDeletedUnsafe(RowId id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Gives the bitmap and its block counts room for ids below `limit`.
  void ExtendDeletedUnsafe(std::size_t limit) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // The insert, update and delete, each taking the write lock for its run; the receipt is the
  // sink's, for Settle once the lock is released.
  Status InsertLocked(std::span<const value::Row> rows, const WriteHooks& hooks,
                      std::optional<ChangeReceipt>* receipt) ABSL_LOCKS_EXCLUDED(mutex_);
  Expected<std::int64_t> UpdateLocked(RowFinder find, std::span<const std::string> columns,
                                      RowAssigner assign, const WriteHooks& hooks,
                                      std::optional<ChangeReceipt>* receipt)
      ABSL_LOCKS_EXCLUDED(mutex_);
  Expected<std::int64_t> DeleteLocked(RowFinder find, const WriteHooks& hooks,
                                      std::optional<ChangeReceipt>* receipt)
      ABSL_LOCKS_EXCLUDED(mutex_);

  // Names the slots: the schema's, then `extra_names` in name order.
  void InitSlots(std::vector<std::string> extra_names);
  // "table <name> was changed by a table statement; run the statement again".
  Status RetiredError() const;

  // Puts the values of `row` in `cells` (one per schema slot); fails with ColumnNotFoundError for
  // a key that is no column.
  Status CellsBySlot(const value::Row& row, std::span<value::Cell> cells) const;
  // The key rules of one new row (`cells`, by schema slot): the auto-increment number, or the
  // primary key's presence.
  Status ApplyKeyRulesUnsafe(std::span<value::Cell> cells) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Makes room for `count` more rows in the columns, the bitmap and the indexes.
  void ReserveAppendUnsafe(std::size_t count) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Appends rows of cells (one per schema slot, row after row); returns the first's id. Needs
  // the room of ReserveAppendUnsafe, and then allocates nothing.
  RowId AppendUnsafe(std::span<value::Cell> cells, std::size_t count)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // The checks of Insert after the key rules: not-null, type and e-mail form, column by column
  // in schema order.
  Status ValidateInsertRowUnsafe(std::span<const value::Cell> cells) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  // Fails when setting `slots` of the rows `matched` (ascending) to `cells` (row after row)
  // would leave one key twice in a unique index.
  Status CheckUpdateUniqueUnsafe(const std::vector<RowId>& matched,
                                 std::span<const std::size_t> slots,
                                 std::span<const value::Cell> cells) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  // Numbers the live rows afresh from 0 in stored order and rebuilds the indexes.
  void CompactUnsafe() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  mutable RwLock mutex_;
  const std::string name_;
  std::string path_;
  const TableSchema schema_;
  std::vector<std::string> slot_names_;    // schema slots, then extra slots
  std::size_t schema_slot_count_ = 0;      // the slots of columns_; the rest are sparse_'s
  std::vector<std::size_t> column_slots_;  // per schema column
  std::map<std::string, std::size_t, std::less<>> slot_by_name_;
  std::optional<std::size_t> auto_slot_;  // the auto-increment column's slot

  // Per schema slot, row_limit_ cells each.
  std::vector<CellColumn> columns_ ABSL_GUARDED_BY(mutex_);
  std::vector<SparseColumn> sparse_ ABSL_GUARDED_BY(mutex_);    // per extra slot
  std::vector<std::uint64_t> deleted_ ABSL_GUARDED_BY(mutex_);  // a bit per row id
  // Deleted ids per kIdsPerCountBlock ids, so that an ordinal is found without counting every
  // bit below it.
  std::vector<std::uint32_t> deleted_per_block_ ABSL_GUARDED_BY(mutex_);
  RowId row_limit_ ABSL_GUARDED_BY(mutex_) = 0;
  std::size_t deleted_count_ ABSL_GUARDED_BY(mutex_) = 0;

  // Row `id` joins (leaves) every created index over one of `slots` where its cell is present;
  // `all_slots` stands for every slot.
  void JoinCreatedIndexesUnsafe(RowId id, std::span<const std::size_t> slots, bool all_slots)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void LeaveCreatedIndexesUnsafe(RowId id, std::span<const std::size_t> slots, bool all_slots)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Room in the created indexes for rows up to `row_limit` and `more` rows joining.
  void ReserveCreatedIndexesUnsafe(std::size_t row_limit, std::size_t more)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  std::vector<Index> indexes_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::string> indexed_columns_;  // fixed when indexes are built

  // One per created index, beside its definition.
  struct CreatedIndex {
    std::size_t slot;
    NonUniqueIndex rows;
  };
  std::vector<IndexMeta> created_definitions_ ABSL_GUARDED_BY(mutex_);
  std::vector<CreatedIndex> created_indexes_ ABSL_GUARDED_BY(mutex_);  // empty in a snapshot
  std::int64_t last_insert_id_ ABSL_GUARDED_BY(mutex_) = 0;
  bool dirty_ ABSL_GUARDED_BY(mutex_) = false;
  bool retired_ ABSL_GUARDED_BY(mutex_) = false;
};

// Where changes are recorded before they are made (the journal).
class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // Records `change` to `table`; called under the table's write lock, which the sink may use to
  // read the table through its *Unsafe readers. A failure refuses the change: the table stays as
  // it was, but for an auto-increment sequence that has advanced.
  virtual Expected<ChangeReceipt> Record(const Table& table, const TableChange& change)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(table.mutex()) = 0;
  // Called once the change recorded under `receipt` is made and the table's lock released, on
  // the thread that made it, before the statement is answered: returns once the change is as
  // lasting as the sink promises. A failure fails the statement; the change has then been
  // taken back by the sink.
  virtual Status Settle(ChangeReceipt receipt) {
    (void)receipt;
    return Ok();
  }
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_TABLE_H_
