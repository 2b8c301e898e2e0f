/*
 * Keeps, for each journal record not yet known to be flushed, enough of the old table contents to
 * reverse its change. Remember files a copy under the record's number, Forget drops the numbers
 * that became durable, and TakeBackAfter reverses the rest table by table, newest first, then
 * drops them. The map is shared under mutex_, which may be taken while a table's lock is held but
 * never the other way round.
 */
#include "storage/journal_undo.h"

#include <algorithm>
#include <utility>

#include "log/logger.h"

namespace kelvane::storage {

void JournalUndo::Remember(std::uint64_t lsn, const Table& table, const TableChange& change,
                           std::span<const std::uint32_t> ordinals) {
  Change undo;
  undo.lsn = lsn;
  undo.table = &table;
  undo.kind = change.kind;
  switch (change.kind) {
    case TableChange::Kind::kInsert:
      undo.inserted = change.rows.size();
      break;
    case TableChange::Kind::kUpdate:
      undo.slots.assign(change.slots.begin(), change.slots.end());
      break;
    case TableChange::Kind::kDelete:
      for (std::size_t slot = 0; slot < table.slot_count(); ++slot) undo.slots.push_back(slot);
      break;
  }
  if (change.kind != TableChange::Kind::kInsert) {
    undo.ordinals.assign(ordinals.begin(), ordinals.end());
    undo.cells.reserve(change.rows.size() * undo.slots.size());
    // Row after row: two rows with slots 1 and 4 give four cells, the second row's starting at
    // index 2. TakeBack indexes them by this layout.
    for (const RowId id : change.rows) {
      for (const std::size_t slot : undo.slots) undo.cells.push_back(table.CellUnsafe(id, slot));
    }
  }
  MutexLock lock(mutex_);
  changes_.insert_or_assign(lsn, std::move(undo));
}

void JournalUndo::Forget(std::uint64_t lsn) {
  MutexLock lock(mutex_);
  // upper_bound makes the range include `lsn` itself: with 5, 6, 7 kept, Forget(6) leaves 7.
  changes_.erase(changes_.begin(), changes_.upper_bound(lsn));
}

std::size_t JournalUndo::TakeBackAfter(std::uint64_t lsn, std::span<Table* const> tables) {
  std::size_t taken_back = 0;
  for (Table* table : tables) {
    // Once the table's lock has been held, every change recorded for it is made and remembered:
    // Remember runs under that lock.
    { WriterLock wait_for_writer(table->mutex()); }
    // Filled under mutex_ but applied after its release: TakeBack locks the table, and a writer in
    // Remember holds that lock while waiting for mutex_, so holding both here could deadlock.
    std::vector<Change> newest_first;
    {
      MutexLock lock(mutex_);
      for (auto it = changes_.rbegin(); it != changes_.rend() && it->first > lsn; ++it) {
        if (it->second.table == table) newest_first.push_back(std::move(it->second));
      }
    }
    for (const Change& change : newest_first) TakeBack(*table, change);
    taken_back += newest_first.size();
  }
  MutexLock lock(mutex_);
  // The entries moved from above are still in the map as husks and go now.
  changes_.erase(changes_.upper_bound(lsn), changes_.end());
  return taken_back;
}

void JournalUndo::TakeBack(Table& table, const Change& change) {
  // The table is back in the state right after the change, so the change's rows are where it
  // left them; each step below restores a state that held before, so no check can fail.
  Status undone = Ok();
  switch (change.kind) {
    case TableChange::Kind::kInsert: {
      Expected<std::int64_t> removed = table.Delete(
          [&](const Table& t, std::vector<RowId>* matches) ABSL_SHARED_LOCKS_REQUIRED(t.mutex()) {
            // The inserted rows are the last live ones: with 10 live and 3 inserted, ordinals 7, 8
            // and 9 go.
            const std::size_t live = t.RowCountUnsafe();
            std::vector<std::uint32_t> last;
            for (std::size_t i = live - change.inserted; i < live; ++i) {
              last.push_back(static_cast<std::uint32_t>(i));
            }
            (void)t.IdsOfOrdinalsUnsafe(last, matches);
          });
      if (!removed) undone = Fail(std::move(removed.error()));
      break;
    }
    case TableChange::Kind::kUpdate: {
      std::vector<std::string> columns;
      for (const std::size_t slot : change.slots) columns.push_back(table.slot_name(slot));
      std::vector<RowId> ids;
      const std::size_t width = change.slots.size();
      Expected<std::int64_t> restored = table.Update(
          [&](const Table& t, std::vector<RowId>* matches) ABSL_SHARED_LOCKS_REQUIRED(t.mutex()) {
            (void)t.IdsOfOrdinalsUnsafe(change.ordinals, matches);
            // Kept for the callback below, which gets only a row's id and must find its place
            // among the saved rows.
            ids = *matches;
          },
          columns,
          [&](const Table&, RowId id, std::span<value::Cell> cells) {
            // The binary search needs `ids` ascending. With two columns, the row found at index 3
            // takes cells 6 and 7.
            const std::size_t row = static_cast<std::size_t>(
                std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
            std::copy_n(change.cells.begin() + static_cast<std::ptrdiff_t>(row * width), width,
                        cells.begin());
            return Status(Ok());
          });
      if (!restored) undone = Fail(std::move(restored.error()));
      break;
    }
    case TableChange::Kind::kDelete:
      undone = table.RestoreRows(change.ordinals, change.cells);
      break;
  }
  if (!undone) {
    log::Error("failed to take back a change whose flush failed",
               {{"table", table.name()}, {"error", undone.error()}});
  }
}

}  // namespace kelvane::storage
