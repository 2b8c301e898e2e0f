#include "storage/checkpoint.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/worker_pool.h"
#include "log/logger.h"
#include "storage/journal_files.h"
#include "storage/writer.h"

namespace kelvane::storage {

namespace {

// Rows formatted ahead of the one being written, per table (as the save does).
constexpr std::size_t kBlocksAhead = 4;

// One table on its way through the checkpoint.
struct TableCheckpoint {
  std::shared_ptr<Table> table;
  std::unique_ptr<Table> snapshot;
  std::uint64_t held = 0;  // the last record its files will hold
  Expected<TableFileCounts> written = TableFileCounts{};
};

void Step(const CheckpointSettings& settings, CheckpointStep step) {
  if (settings.step_hook) settings.step_hook(step);
}

// Moves every table's temporary files into place, then the database's.
Status MoveAll(Database& database, const CheckpointSettings& settings) {
  for (const std::shared_ptr<Table>& table : database.Tables()) {
    std::string path;
    {
      ReaderLock lock(table->mutex());
      path = table->path();
    }
    if (Status moved = MoveTableTemporaries(path, table->name()); !moved) return moved;
    Step(settings, CheckpointStep::kTableMoved);
  }
  if (Status moved = MoveDatabaseMetaTemporary(database.path); !moved) return moved;
  Step(settings, CheckpointStep::kMoved);
  return Ok();
}

// Marks `*marker` complete on disk.
Status Complete(const std::string& directory, CheckpointMarker* marker) {
  marker->complete = true;
  if (Status written = WriteCheckpointMarker(directory, *marker); !written) {
    marker->complete = false;
    return written;
  }
  return Ok();
}

// Removes the journal files of generations below `keep_from` (all of them when 0 is not given
// and `all`), then, with `all`, checkpoint.json.
Status RemoveJournalFiles(const std::string& directory, std::uint64_t keep_from, bool all) {
  Expected<std::vector<std::uint64_t>> generations = ListJournalGenerations(directory);
  if (!generations) return Fail(std::move(generations.error()));
  for (const std::uint64_t generation : *generations) {
    if (!all && generation >= keep_from) continue;
    const std::string path = JournalPath(directory, generation);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(SystemError("remove", path, errno));
    }
  }
  if (all) {
    const std::string path = JoinPath(directory, kCheckpointFile);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(SystemError("remove", path, errno));
    }
  }
  return SyncDirectory(directory);
}

}  // namespace

Status RunCheckpoint(Database& database, Journal& journal, CheckpointMarker* marker,
                     const CheckpointSettings& settings) {
  const std::string directory = database.path;
  if (!marker->complete) {
    // An earlier checkpoint committed and then failed to move its files: they must be in place
    // before new temporary files are written over them.
    if (Status moved = MoveAll(database, {}); !moved) return moved;
    if (Status completed = Complete(directory, marker); !completed) return completed;
  }

  // A refusal that stands now ends with this checkpoint; one that comes while it runs may concern
  // changes the snapshots hold, and waits for the next.
  const std::uint64_t failures_before = journal.FailureCount();

  // 1. Later records go to the new generation.
  Expected<std::uint64_t> generation = journal.Rotate();
  if (!generation) return Fail(std::move(generation.error()));
  Step(settings, CheckpointStep::kRotated);

  // 2. The snapshots, each with the last record its table's files will hold.
  // The tables as they are now: one dropped or added meanwhile belongs to a later checkpoint.
  std::vector<TableCheckpoint> tables;
  for (std::shared_ptr<Table>& table : database.Tables()) {
    TableCheckpoint& entry = tables.emplace_back();
    entry.table = table;
    ReaderLock lock(table->mutex());
    // Records of this table are written under its write lock: every one up to here is made.
    entry.held = journal.LastLsn();
    entry.snapshot = table->SnapshotUnsafe(table->path());
  }

  // 3. Every file written beside the one it replaces; the tables side by side, as a save does.
  {
    const std::size_t threads = WorkerPool::DefaultThreads();
    WorkerPool formatters(threads, kBlocksAhead * threads + threads);
    WorkerPool savers(std::min(threads, std::max<std::size_t>(tables.size(), 1)),
                      std::max<std::size_t>(tables.size(), 1));
    for (TableCheckpoint& entry : tables) {
      savers.Submit([&entry, &formatters] {
        entry.written = WriteTableTemporaries(*entry.snapshot, &formatters);
        entry.snapshot.reset();
      });
    }
    savers.Wait();
  }
  std::optional<Error> first_failure;
  for (const TableCheckpoint& entry : tables) {
    if (entry.written) continue;
    log::Error("failed to save table during database save",
               {{"table", entry.table->name()}, {"error", entry.written.error()}});
    if (!first_failure) {
      first_failure = Error(entry.written.error())
                          .Wrap(fmt::format("failed to save table {}: ", entry.table->name()));
    }
  }
  if (first_failure) {
    // Nothing is committed: the temporary files written are left for the next save to replace,
    // and recovery reads the files and the journal as before.
    return Fail(*std::move(first_failure));
  }
  std::vector<std::string> names;
  for (const TableCheckpoint& entry : tables) names.push_back(entry.table->name());
  if (Status written = WriteDatabaseMetaTemporary(directory, database.name, std::move(names));
      !written) {
    return written;
  }
  // The records the snapshots hold must be durable before the files that hold them replace the
  // old ones: otherwise a power cut could leave one table with a change that a record of
  // another table, made earlier, never reached. A journal that refuses changes has nothing to
  // flush: its last records were taken back.
  if (!journal.Failure()) {
    if (Status flushed = journal.Flush(); !flushed) return flushed;
  }
  Step(settings, CheckpointStep::kWritten);

  // 4. The commit.
  CheckpointMarker committed;
  committed.generation = *generation;
  committed.complete = false;
  for (const TableCheckpoint& entry : tables)
    committed.tables.emplace(entry.table->name(), entry.held);
  if (Status written = WriteCheckpointMarker(directory, committed); !written) return written;
  *marker = committed;
  Step(settings, CheckpointStep::kCommitted);

  // 5. Into place.
  if (Status moved = MoveAll(database, settings); !moved) return moved;
  for (const TableCheckpoint& entry : tables) {
    ReaderLock lock(entry.table->mutex());
    LogTableSaved(entry.table->name(), entry.table->path(), *entry.written);
  }
  LogDatabaseSaved(database.name, directory, tables.size());

  // 6. Complete; the spent generations go.
  if (Status completed = Complete(directory, marker); !completed) return completed;
  Step(settings, CheckpointStep::kCompleted);
  if (Status removed = RemoveJournalFiles(directory, *generation, settings.final); !removed) {
    return removed;
  }
  Step(settings, CheckpointStep::kSpentRemoved);
  // What refused changes after a failed flush is behind: the files hold every change kept.
  journal.ClearFailure(failures_before);
  return Ok();
}

}  // namespace kelvane::storage
