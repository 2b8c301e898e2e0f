#include "storage/recovery.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "log/logger.h"
#include "storage/index_builder.h"
#include "storage/journal_files.h"
#include "storage/journal_record.h"
#include "storage/writer.h"

namespace kelvane::storage {

namespace {

// Moves the files of a committed checkpoint that a crash left as temporary files into place,
// then marks the checkpoint complete.
Status FinishCheckpoint(const std::string& db_path, CheckpointMarker* marker) {
  Expected<std::vector<DirectoryEntry>> entries = ListDirectory(db_path);
  if (!entries) return Fail(std::move(entries.error()));
  for (const DirectoryEntry& entry : *entries) {
    if (!entry.is_directory) continue;
    if (Status moved = MoveTableTemporaries(JoinPath(db_path, entry.name), entry.name); !moved) {
      return moved;
    }
  }
  if (Status moved = MoveDatabaseMetaTemporary(db_path); !moved) return moved;
  marker->complete = true;
  if (Status written = WriteCheckpointMarker(db_path, *marker); !written) return written;
  log::Info("interrupted checkpoint finished", {{"path", db_path}});
  return Ok();
}

// Applies one record to its table (the database is not shared yet; the table's own write
// functions take its lock and check the change as they checked it the first time).
Status ApplyRecord(Table& table, const JournalRecord& record) {
  Status applied = Ok();
  switch (record.kind) {
    case TableChange::Kind::kInsert:
      applied = table.Insert(record.values);
      break;
    case TableChange::Kind::kUpdate: {
      Status found = Ok();
      std::vector<RowId> ids;
      Expected<std::int64_t> updated = table.Update(
          [&](const Table& t, std::vector<RowId>* matches) ABSL_SHARED_LOCKS_REQUIRED(t.mutex()) {
            found = t.IdsOfOrdinalsUnsafe(record.rows, matches);
            ids = *matches;
          },
          record.columns,
          [&](const Table&, RowId id, std::span<value::Cell> cells) {
            const std::size_t row =
                record.values.size() == 1
                    ? 0
                    : static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) -
                                               ids.begin());
            for (std::size_t j = 0; j < record.columns.size(); ++j) {
              const value::Value* v = record.values[row].Get(record.columns[j]);
              cells[j] = v == nullptr ? value::Cell() : value::Cell::FromValue(*v);
            }
            return Status(Ok());
          });
      if (!found) return found;
      if (!updated) return Fail(std::move(updated.error()));
      if (static_cast<std::size_t>(*updated) != record.rows.size()) {
        return Failf("{} rows changed instead of {}", *updated, record.rows.size());
      }
      break;
    }
    case TableChange::Kind::kDelete: {
      Status found = Ok();
      Expected<std::int64_t> deleted = table.Delete(
          [&](const Table& t, std::vector<RowId>* matches) ABSL_SHARED_LOCKS_REQUIRED(t.mutex()) {
            // The record names its rows by ordinal.
            found = t.IdsOfOrdinalsUnsafe(record.rows, matches);
          });
      if (!found) return found;
      if (!deleted) return Fail(std::move(deleted.error()));
      break;
    }
  }
  if (!applied) return applied;
  WriterLock lock(table.mutex());
  // Numbers drawn by refused inserts stay spent: the record carries the sequence as it was.
  table.SetLastInsertIdUnsafe(std::max(table.LastInsertIdUnsafe(), record.last_insert_id));
  return Ok();
}

// Replays the journal files of `database`'s directory from the marker's generation on.
Status Replay(Database& database, RecoveryMode mode, RecoveredDatabase* recovered) {
  const std::string& directory = database.path;
  Expected<std::vector<std::uint64_t>> generations = ListJournalGenerations(directory);
  if (!generations) return Fail(std::move(generations.error()));
  const CheckpointMarker& marker = recovered->marker;
  recovered->had_journal = recovered->had_journal || !generations->empty();

  std::uint64_t last_lsn = marker.LastHeld();  // the highest record number anywhere
  std::uint64_t read_lsn = 0;                  // the last record read
  std::optional<std::uint64_t> current_generation;
  std::uint64_t current_bytes = 0;
  std::optional<std::uint64_t> ended_in;  // the generation whose damaged tail ended the journal
  RecordReader reader;
  for (const std::uint64_t generation : *generations) {
    const std::string path = JournalPath(directory, generation);
    if (generation < marker.generation || ended_in.has_value()) {
      // Spent by a checkpoint, or after the journal's end: nothing of it counts.
      if (mode == RecoveryMode::kRepair && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Fail(SystemError("remove", path, errno));
      }
      continue;
    }
    Expected<std::string> text = ReadWholeFile(path);
    if (!text) return Fail(std::move(text.error()).Wrap("journal "));
    std::size_t offset = 0;
    while (offset < text->size()) {
      const std::size_t end = text->find('\n', offset);
      if (end == std::string::npos) break;  // torn: the crash came before its line feed
      Expected<JournalRecord> record =
          reader.Read(std::string_view(*text).substr(offset, end - offset));
      // Damaged, or not in sequence. (A record the files already hold is in sequence: one made
      // between a checkpoint's new generation and its snapshots is in both.)
      if (!record || record->lsn <= read_lsn) break;
      read_lsn = record->lsn;
      last_lsn = std::max(last_lsn, record->lsn);
      if (record->lsn > marker.HeldBy(record->table)) {
        std::shared_ptr<Table> table = database.FindTable(record->table);
        if (table == nullptr) {
          return Failf("journal {}: record {} names table '{}', which the database does not have",
                       path, record->lsn, record->table);
        }
        if (Status applied = ApplyRecord(*table, *record); !applied) {
          return Fail(std::move(applied.error())
                          .Wrap(fmt::format("journal {}: record {} ({}): ", path, record->lsn,
                                            record->table)));
        }
        ++recovered->replayed;
      }
      offset = end + 1;
    }
    current_generation = generation;
    current_bytes = offset;
    if (offset < text->size()) {
      ended_in = generation;
      log::Warn("journal tail dropped",
                {{"name", database.name}, {"path", path}, {"bytes", text->size() - offset}});
      if (mode == RecoveryMode::kRepair &&
          ::truncate(path.c_str(), static_cast<off_t>(offset)) != 0) {
        return Fail(SystemError("truncate", path, errno));
      }
    }
  }
  recovered->position.generation = current_generation.value_or(marker.generation);
  recovered->position.bytes = current_generation ? current_bytes : 0;
  recovered->position.next_lsn = last_lsn + 1;
  return Ok();
}

}  // namespace

Expected<RecoveredDatabase> LoadWithJournal(const std::string& db_path, bool lock_held,
                                            RecoveryMode mode) {
  RecoveredDatabase recovered;
  const auto read_marker = [&](bool* pending_first) -> Status {
    Expected<std::optional<CheckpointMarker>> marker = ReadCheckpointMarker(db_path);
    if (!marker) return Fail(std::move(marker.error()));
    if (!marker->has_value()) return Ok();
    recovered.marker = **marker;
    recovered.had_journal = true;
    if (recovered.marker.complete) return Ok();
    if (mode == RecoveryMode::kReadOnly) {
      *pending_first = true;
      return Ok();
    }
    return FinishCheckpoint(db_path, &recovered.marker);
  };
  Expected<OwnedDatabase> owned = LoadDatabaseOwned(db_path, lock_held, read_marker);
  if (!owned) return Fail(std::move(owned.error()));
  recovered.owned = *std::move(owned);
  Database& database = *recovered.owned.database;

  // Replayed before the indexes are built: the index build then checks the result once, and no
  // index is kept up to date record by record.
  const auto started = std::chrono::steady_clock::now();
  if (Status replayed = Replay(database, mode, &recovered); !replayed) {
    return Fail(std::move(replayed.error()));
  }
  // The dump reads rows alone, and dumps a database whose keys repeat as it always has.
  if (mode == RecoveryMode::kRepair) {
    if (Status indexed = BuildDatabaseIndexes(database); !indexed) {
      return Fail(std::move(indexed.error()).Wrap("failed to build indexes: "));
    }
  }
  if (recovered.had_journal) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    log::Info("journal replayed", {{"name", database.name},
                                   {"records", recovered.replayed},
                                   {"duration_ms", static_cast<std::int64_t>(took.count())}});
  }
  return recovered;
}

}  // namespace kelvane::storage
