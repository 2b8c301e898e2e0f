// JournalUndo: what it takes to take back the changes that a journal in full mode has written
// but not yet flushed.
//
// Under full a change is made in memory before its record is flushed (the flush is shared with
// other writers and happens after the table's lock is released). When that flush fails, the
// statements waiting for it fail, and their changes must not stay: this keeps, per record not
// yet durable, what the change replaced (an update's old values, a delete's rows, an insert's
// row count), and takes the changes back newest first. Rows are named by ordinal, which the
// later changes (taken back first) leave as they were.
//
// Thread-safe (provides internal synchronization). Remember is called under the changed table's
// write lock; TakeBackAfter takes each table's write lock itself, so call it with no table lock
// held.

#ifndef KELVANE_STORAGE_JOURNAL_UNDO_H_
#define KELVANE_STORAGE_JOURNAL_UNDO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "storage/table.h"
#include "value/cell.h"

namespace kelvane::storage {

class JournalUndo {
 public:
  // Keeps what record `lsn`, the record of `change` to `table` (whose rows' ordinals are
  // `ordinals`), replaces. Called under the table's write lock, before the change is made.
  void Remember(std::uint64_t lsn, const Table& table, const TableChange& change,
                std::span<const std::uint32_t> ordinals)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(table.mutex()) ABSL_LOCKS_EXCLUDED(mutex_);

  // Forgets the changes up to record `lsn`: they are durable.
  void Forget(std::uint64_t lsn) ABSL_LOCKS_EXCLUDED(mutex_);

  // Takes back every change after record `lsn`, newest first, in each of `tables` (all the
  // tables the journal records for: each is locked in turn, which also waits for a change that
  // was recorded but not yet made). Returns how many changes were taken back.
  std::size_t TakeBackAfter(std::uint64_t lsn, std::span<Table* const> tables)
      ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  struct Change {
    std::uint64_t lsn = 0;
    const Table* table = nullptr;
    TableChange::Kind kind = TableChange::Kind::kInsert;
    // kInsert: the number of rows added. Otherwise the rows' ordinals.
    std::size_t inserted = 0;
    std::vector<std::uint32_t> ordinals;
    // kUpdate: the slots set; kDelete: every slot.
    std::vector<std::size_t> slots;
    // What the rows held in `slots` before the change, row after row.
    std::vector<value::Cell> cells;
  };

  // Takes back `change` in `table`, whose write lock is not held.
  static void TakeBack(Table& table, const Change& change);

  Mutex mutex_;
  std::map<std::uint64_t, Change> changes_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_JOURNAL_UNDO_H_
