#include "storage/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/file_writer.h"
#include "base/mutex.h"
#include "base/temp_file.h"
#include "base/worker_pool.h"
#include "log/logger.h"
#include "storage/metadata.h"
#include "storage/row_file.h"
#include "storage/table_files.h"

namespace kelvane::storage {

namespace {

// Rows formatted per task: a few megabytes of text for typical rows.
constexpr RowId kRowsPerBlock = 32768;
// Blocks formatted ahead of the one being written, per table.
constexpr std::size_t kBlocksAhead = 4;

Error WriteError(Error error, std::string_view file, const Table& table) {
  return std::move(error).Wrap(
      fmt::format("failed to write temp file {} for table {}: ", file, table.name()));
}

Error RenameError(Error error, std::string_view file, const Table& table) {
  return std::move(error).Wrap(
      fmt::format("failed to rename temp → {} for table {}: ", file, table.name()));
}

// Formats the rows of a table in blocks of row ids on `pool`'s workers and hands them, in
// order, to the caller. The table's lock is held by the caller throughout.
class BlockPipeline {
 public:
  BlockPipeline(const Table& table, WorkerPool* pool)
      : encoder_(table),
        pool_(pool),
        block_count_((table.RowIdLimitUnsafe() + kRowsPerBlock - 1) / kRowsPerBlock),
        blocks_(block_count_),
        limit_(table.RowIdLimitUnsafe()),
        done_(block_count_) {}

  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  ~BlockPipeline() {
    // Blocks still being formatted read this object; wait for them.
    MutexLock lock(mutex_);
    lock.Wait(finished_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return running_ == 0; });
  }

  // Calls write(text) with each block's text in order, each block's rows preceded by their
  // separators (",\n  " before every row). Stops at the first failure of formatting or of
  // `write`, returning it.
  template <typename Write>
  Status Run(Write&& write) {
    std::size_t next_submit = 0;
    for (std::size_t next = 0; next < block_count_; ++next) {
      for (; next_submit < block_count_ && next_submit <= next + kBlocksAhead; ++next_submit) {
        Submit(next_submit);
      }
      Expected<std::string> block = Take(next);
      if (!block) return Fail(std::move(block.error()));
      if (Status written = write(*block); !written) return written;
    }
    return Ok();
  }

 private:
  void Submit(std::size_t index) ABSL_LOCKS_EXCLUDED(mutex_) {
    {
      MutexLock lock(mutex_);
      ++running_;
    }
    pool_->Submit([this, index] {
      const RowId first = static_cast<RowId>(index) * kRowsPerBlock;
      const RowId last = std::min<RowId>(first + kRowsPerBlock, limit_);
      std::string text;
      Status encoded = Encode(first, last, &text);
      MutexLock lock(mutex_);
      if (encoded) {
        blocks_[index] = std::move(text);
      } else {
        blocks_[index] = std::unexpected(std::move(encoded.error()));
      }
      done_[index] = true;
      --running_;
      finished_.notify_all();
    });
  }

  Expected<std::string> Take(std::size_t index) ABSL_LOCKS_EXCLUDED(mutex_) {
    MutexLock lock(mutex_);
    lock.Wait(finished_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return done_[index]; });
    return std::move(blocks_[index]);
  }

  // The text of the rows in [first, last), on a worker. Unchecked: the table's read lock is
  // held by the thread that runs the pipeline, which the analysis cannot see from here.
  Status Encode(RowId first, RowId last, std::string* text) const ABSL_NO_THREAD_SAFETY_ANALYSIS {
    bool first_row = false;
    return encoder_.EncodeRange(first, last, &first_row, text);
  }

  const RowsEncoder encoder_;
  WorkerPool* const pool_;
  Mutex mutex_;
  std::condition_variable finished_;
  const std::size_t block_count_;
  std::vector<Expected<std::string>> blocks_ ABSL_GUARDED_BY(mutex_);
  const RowId limit_;
  std::vector<bool> done_ ABSL_GUARDED_BY(mutex_);
  std::size_t running_ ABSL_GUARDED_BY(mutex_) = 0;
};

// Streams the table's data file into `file`; "failed to marshal rows for ..." or the write
// error as it is. The caller holds the table's lock.
Status WriteRows(const Table& table, WorkerPool* pool, FileWriter* file, bool* marshal_failed)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  Status status = file->Write("[");
  if (!status) return status;
  bool any_row = false;
  bool write_failed = false;
  BlockPipeline pipeline(table, pool);
  Status run = pipeline.Run([&](std::string_view block) -> Status {
    if (block.empty()) return Ok();
    // Every row came with a comma before it; the file's first one has none.
    if (!any_row) block.remove_prefix(1);
    any_row = true;
    Status written = file->Write(block);
    write_failed = !written;
    return written;
  });
  if (!run) {
    *marshal_failed = !write_failed;
    return run;
  }
  return file->Write(RowsEncoder::Closing(any_row));
}

// What the save of one table came to.
struct TableSaved {
  Status status = Ok();
  std::int64_t last_insert_id = 0;
  std::int64_t row_count = 0;
};

// Writes the table's meta.json.tmp and data.json.tmp, synced, holding the table's read lock
// throughout so that the two show one state of the table. On success the temporary files stay
// (in `meta_temp` and `data_temp`); on failure they are removed.
TableSaved WriteTableTemps(const Table& table, WorkerPool* pool, std::optional<TempFile>* meta_temp,
                           std::optional<TempFile>* data_temp) {
  TableSaved saved;
  ReaderLock lock(table.mutex());
  const TableMeta meta = TableMetaOfUnsafe(table);
  saved.last_insert_id = meta.last_insert_id;
  saved.row_count = meta.row_count;

  meta_temp->emplace(JoinPath(table.path(), "meta.json.tmp"));
  if (Status written = WriteWholeFile((*meta_temp)->path(), EncodeTableMeta(meta), /*sync=*/true);
      !written) {
    saved.status = Fail(WriteError(std::move(written.error()), "meta.json", table));
    meta_temp->reset();
    return saved;
  }

  data_temp->emplace(JoinPath(table.path(), "data.json.tmp"));
  Expected<FileWriter> file = FileWriter::Create((*data_temp)->path());
  if (!file) {
    saved.status = Fail(WriteError(std::move(file.error()), "data.json", table));
    meta_temp->reset();
    data_temp->reset();
    return saved;
  }
  bool marshal_failed = false;
  Status rows = WriteRows(table, pool, &*file, &marshal_failed);
  if (rows) rows = file->Finish();
  if (!rows) {
    saved.status =
        marshal_failed
            ? Fail(std::move(rows.error())
                       .Wrap(fmt::format("failed to marshal rows for {}: ", table.name())))
            : Fail(WriteError(std::move(rows.error()), "data.json", table));
    meta_temp->reset();
    data_temp->reset();
  }
  return saved;
}

// Writes the table's meta.json and data.json through temporary files, then moves them into
// place: meta.json first. Holds the table's read lock throughout, so the two files show one
// state of the table. A temporary file that is not moved into place is removed.
TableSaved WriteTableFiles(const Table& table, WorkerPool* pool) {
  std::optional<TempFile> meta_temp;
  std::optional<TempFile> data_temp;
  TableSaved saved = WriteTableTemps(table, pool, &meta_temp, &data_temp);
  if (!saved.status) return saved;
  ReaderLock lock(table.mutex());
  if (Status renamed = meta_temp->MoveTo(JoinPath(table.path(), "meta.json")); !renamed) {
    saved.status = Fail(RenameError(std::move(renamed.error()), "meta.json", table));
    return saved;
  }
  if (Status renamed = data_temp->MoveTo(JoinPath(table.path(), "data.json")); !renamed) {
    saved.status = Fail(RenameError(std::move(renamed.error()), "data.json", table));
    return saved;
  }
  // The renames last only once the directory's entries are on disk too.
  if (Status synced = SyncDirectory(table.path()); !synced) {
    saved.status = Fail(RenameError(std::move(synced.error()), "data.json", table));
  }
  return saved;
}

void LogTableSaved(const Table& table, const TableSaved& saved) {
  LogTableSaved(table.name(), table.path(), TableFileCounts{saved.last_insert_id, saved.row_count});
}

// Moves `<path>/<file>.tmp` to `<path>/<file>` when the temporary file is there.
Status MoveIfThere(const std::string& path, std::string_view file) {
  const std::string target = JoinPath(path, file);
  const std::string temp = target + ".tmp";
  Expected<bool> there = CheckExists(temp);
  if (!there) return Fail(std::move(there.error()));
  if (!*there) return Ok();
  return RenamePath(temp, target);
}

}  // namespace

void LogTableSaved(const std::string& name, const std::string& path,
                   const TableFileCounts& counts) {
  log::Info("Table saved successfully", {{"table", name},
                                         {"path", path},
                                         {"last_insert_id", counts.last_insert_id},
                                         {"row_count", counts.row_count}});
}

Expected<TableFileCounts> WriteTableTemporaries(const Table& table, WorkerPool* formatters) {
  std::optional<TempFile> meta_temp;
  std::optional<TempFile> data_temp;
  TableSaved saved = WriteTableTemps(table, formatters, &meta_temp, &data_temp);
  if (!saved.status) return Fail(std::move(saved.status.error()));
  meta_temp->Keep();
  data_temp->Keep();
  return TableFileCounts{saved.last_insert_id, saved.row_count};
}

Status MoveTableTemporaries(const std::string& path, const std::string& name) {
  const auto rename_error = [&](Error error, std::string_view file) {
    return std::move(error).Wrap(
        fmt::format("failed to rename temp → {} for table {}: ", file, name));
  };
  if (Status moved = MoveIfThere(path, "meta.json"); !moved) {
    return Fail(rename_error(std::move(moved.error()), "meta.json"));
  }
  if (Status moved = MoveIfThere(path, "data.json"); !moved) {
    return Fail(rename_error(std::move(moved.error()), "data.json"));
  }
  if (Status synced = SyncDirectory(path); !synced) {
    return Fail(rename_error(std::move(synced.error()), "data.json"));
  }
  return Ok();
}

Status WriteDatabaseMetaTemporary(const std::string& path, const std::string& name,
                                  std::vector<std::string> tables) {
  DatabaseMeta meta;
  meta.name = name;
  meta.version = 1;
  meta.tables = std::move(tables);
  if (Status written = WriteWholeFile(JoinPath(path, "meta.json.tmp"), EncodeDatabaseMeta(meta),
                                      /*sync=*/true);
      !written) {
    return Fail(std::move(written.error()).Wrap("failed to write temp database meta: "));
  }
  return Ok();
}

Status MoveDatabaseMetaTemporary(const std::string& path) {
  Status moved = MoveIfThere(path, "meta.json");
  if (moved) moved = SyncDirectory(path);
  if (!moved) {
    return Fail(std::move(moved.error()).Wrap("failed to rename temp → database meta.json: "));
  }
  return Ok();
}

void LogDatabaseSaved(const std::string& name, const std::string& path, std::size_t table_count) {
  log::Info("Database saved successfully",
            {{"name", name}, {"path", path}, {"table_count", table_count}});
}

Status SaveTable(const Table* table) {
  if (table == nullptr || table->path().empty()) {
    return Fail("cannot save table: nil or missing path");
  }
  TableSaved saved;
  {
    WorkerPool pool(WorkerPool::DefaultThreads(), 2 * WorkerPool::DefaultThreads() + 2);
    saved = WriteTableFiles(*table, &pool);
  }
  if (!saved.status) return saved.status;
  LogTableSaved(*table, saved);
  return Ok();
}

Status SaveDatabase(const Database* database) {
  if (database == nullptr) return Fail("cannot save nil database");

  // Tables are saved side by side, each formatting its rows on the shared workers; their log
  // records follow in name order once all are done.
  // The tables as they are now: one dropped or added meanwhile belongs to a later save.
  const std::vector<std::shared_ptr<Table>> tables = database->Tables();
  std::vector<TableSaved> saved(tables.size());
  {
    const std::size_t threads = WorkerPool::DefaultThreads();
    WorkerPool formatters(threads, kBlocksAhead * threads + threads);
    WorkerPool savers(std::min(threads, std::max<std::size_t>(tables.size(), 1)), tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
      savers.Submit([&, i] { saved[i] = WriteTableFiles(*tables[i], &formatters); });
    }
    savers.Wait();
  }

  // Every table is saved even when another fails; each failure is reported, the first one in
  // name order returned. The database's meta.json is then left as it was.
  std::optional<Error> first_failure;
  DatabaseMeta meta;
  meta.name = database->name;
  meta.version = 1;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Table* table = tables[i].get();
    const std::string& key = table->name();
    const TableSaved& outcome = saved[i];
    if (!outcome.status) {
      log::Error("failed to save table during database save",
                 {{"table", key}, {"error", outcome.status.error()}});
      if (!first_failure) {
        first_failure =
            Error(outcome.status.error()).Wrap(fmt::format("failed to save table {}: ", key));
      }
      continue;
    }
    LogTableSaved(*table, outcome);
    // The map is ordered by key, so the list comes out sorted by bytes.
    meta.tables.push_back(key);
  }
  if (first_failure) return Fail(*std::move(first_failure));

  const std::string meta_path = JoinPath(database->path, "meta.json");
  TempFile temp(meta_path + ".tmp");
  if (Status written = WriteWholeFile(temp.path(), EncodeDatabaseMeta(meta), /*sync=*/true);
      !written) {
    return Fail(std::move(written.error()).Wrap("failed to write temp database meta: "));
  }
  Status renamed = temp.MoveTo(meta_path);
  if (renamed) renamed = SyncDirectory(database->path);
  if (!renamed) {
    return Fail(std::move(renamed.error()).Wrap("failed to rename temp → database meta.json: "));
  }

  LogDatabaseSaved(database->name, database->path, tables.size());
  return Ok();
}

}  // namespace kelvane::storage
