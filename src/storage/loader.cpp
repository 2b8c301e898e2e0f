#include "storage/loader.h"

#include <fmt/format.h>
#include <malloc.h>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/worker_pool.h"
#include "log/logger.h"
#include "storage/fast_rows.h"
#include "storage/metadata.h"
#include "storage/row_file.h"

namespace kelvane::storage {

namespace {

// One table directory on its way into memory: its meta.json, read first, and its rows, read by
// the fast reader on the workers and, where that gives up, by the plain reader afterwards.
struct TableLoad {
  std::string path;
  std::string data_file;  // data.json, or the checkpoint's data.json.tmp
  TableMeta meta;
  TableSchema schema;
  bool has_data = false;
  std::unique_ptr<FastRows> fast;
};

// `<path>/<file>`, or its temporary file when `pending_first` and that is there.
std::string FileToRead(const std::string& path, std::string_view file, bool pending_first) {
  std::string target = JoinPath(path, file);
  if (pending_first) {
    std::string temp = target + ".tmp";
    if (Expected<bool> there = CheckExists(temp); there && *there) return temp;
  }
  return target;
}

// Reads `path`/meta.json and whether a data.json exists. Errors are returned as they are.
Expected<TableLoad> ReadTableMeta(const std::string& path, bool pending_first) {
  Expected<std::string> meta_content = ReadWholeFile(FileToRead(path, "meta.json", pending_first));
  if (!meta_content) return Fail(std::move(meta_content.error()));
  Expected<TableMeta> meta = DecodeTableMeta(*meta_content);
  if (!meta) return Fail(std::move(meta.error()));

  TableLoad load;
  load.path = path;
  load.schema.table_name = meta->name;
  load.schema.columns.reserve(meta->columns.size());
  for (const ColumnMeta& column : meta->columns) load.schema.columns.push_back(ToColumn(column));
  load.meta = *std::move(meta);
  load.data_file = FileToRead(path, "data.json", pending_first);
  Expected<bool> has_data = CheckExists(load.data_file);
  if (!has_data) return Fail(std::move(has_data.error()));
  load.has_data = *has_data;
  return load;
}

// The plain reader: the whole data.json decoded into rows, every row then validated in order.
// Its errors are the ones a load reports.
Expected<std::vector<value::Row>> ReadRowsPlainly(const TableLoad& load) {
  Expected<std::string> content = ReadWholeFile(load.data_file, kDecodePadding);
  if (!content) return Fail(std::move(content.error()));
  return DecodeValidRows(*content, load.meta.name, load.schema);
}

// The table of `load` once its fast read (if any) has run.
Expected<std::unique_ptr<Table>> FinishTable(TableLoad& load) {
  std::unique_ptr<Table> table;
  std::optional<TableData> fast;
  if (load.fast) fast = load.fast->Take();
  if (fast) {
    table = std::make_unique<Table>(load.meta.name, load.path, std::move(load.schema),
                                    load.meta.last_insert_id, *std::move(fast));
  } else {
    std::vector<value::Row> rows;
    if (load.has_data) {
      Expected<std::vector<value::Row>> read = ReadRowsPlainly(load);
      if (!read) return Fail(std::move(read.error()));
      rows = *std::move(read);
    }
    table = std::make_unique<Table>(load.meta.name, load.path, std::move(load.schema),
                                    std::move(rows), load.meta.last_insert_id);
  }
  std::size_t row_count = 0;
  {
    WriterLock lock(table->mutex());
    table->SetCreatedIndexDefinitionsUnsafe(std::move(load.meta.indexes));
    row_count = table->RowCountUnsafe();
  }
  log::Info("table loaded", {{"table", table->name()}, {"rows", row_count}, {"path", load.path}});
  return table;
}

// The workers of one load and their parsers.
struct LoadWorkers {
  WorkerPool pool{WorkerPool::DefaultThreads(), WorkerPool::DefaultThreads() + 1};
  ParserPool parsers;

  void StartFastRead(TableLoad& load) {
    if (!load.has_data) return;
    load.fast = std::make_unique<FastRows>(load.data_file, load.schema);
    load.fast->Start(&pool, &parsers);
  }
};

Expected<std::unique_ptr<Database>> LoadDatabaseUnguarded(const std::string& db_path,
                                                          bool pending_first) {
  Expected<std::string> content = ReadWholeFile(FileToRead(db_path, "meta.json", pending_first));
  if (!content) return Fail(std::move(content.error()).Wrap("failed to read database meta: "));
  Expected<DatabaseMeta> meta = DecodeDatabaseMeta(*content);
  if (!meta) return Fail(std::move(meta.error()).Wrap("failed to parse database meta: "));

  auto database = std::make_unique<Database>();
  database->name = std::move(meta->name);
  database->path = db_path;

  Expected<std::vector<DirectoryEntry>> entries = ListDirectory(db_path);
  if (!entries) {
    return Fail(std::move(entries.error()).Wrap("failed to read database directory: "));
  }

  // Every table's rows are read on the workers while the next table's files are opened; the
  // tables are then finished in directory order, so the first failure in that order is the one
  // reported and the log tells the tables in that order.
  struct Pending {
    std::string entry;
    Expected<TableLoad> load;
  };
  std::vector<Pending> pending;
  {
    LoadWorkers workers;
    for (const DirectoryEntry& entry : *entries) {
      if (!entry.is_directory) continue;
      pending.push_back(
          Pending{entry.name, ReadTableMeta(JoinPath(db_path, entry.name), pending_first)});
      // A table that fails here ends the load; the tables after it are never read.
      if (!pending.back().load) break;
      workers.StartFastRead(*pending.back().load);
    }
    workers.pool.Wait();
  }

  for (Pending& table_pending : pending) {
    Expected<std::unique_ptr<Table>> table =
        table_pending.load ? FinishTable(*table_pending.load)
                           : Expected<std::unique_ptr<Table>>(
                                 std::unexpected(std::move(table_pending.load.error())));
    if (!table) {
      return Fail(std::move(table.error())
                      .Wrap(fmt::format("failed to load table {}: ", table_pending.entry)));
    }
    database->PutTable(std::shared_ptr<Table>(*std::move(table)));
  }

  log::Info("Database loaded successfully",
            {{"name", database->name}, {"path", db_path}, {"table_count", database->TableCount()}});
  return database;
}

}  // namespace

Expected<std::unique_ptr<Database>> LoadDatabase(const std::string& db_path, bool pending_first) {
  try {
    Expected<std::unique_ptr<Database>> database = LoadDatabaseUnguarded(db_path, pending_first);
    // The parsers' and chunks' buffers are freed by now; hand their pages back rather than keep
    // them in the allocator's pools.
    ::malloc_trim(0);
    return database;
  } catch (const std::bad_alloc&) {
    // A database too large for memory fails its load; the process and every other database
    // live on.
    return Fail(SystemError("load", db_path, ENOMEM));
  }
}

Expected<std::unique_ptr<Table>> LoadTable(const std::string& path) {
  try {
    Expected<TableLoad> load = ReadTableMeta(path, /*pending_first=*/false);
    if (!load) return Fail(std::move(load.error()));
    {
      LoadWorkers workers;
      workers.StartFastRead(*load);
      workers.pool.Wait();
    }
    return FinishTable(*load);
  } catch (const std::bad_alloc&) {
    return Fail(SystemError("load", path, ENOMEM));
  }
}

Expected<OwnedDatabase> LoadDatabaseOwned(
    const std::string& db_path, bool lock_held,
    const std::function<Status(bool* pending_first)>& before_load) {
  // Locked before it is read: a database that another process holds is not ours to load.
  OwnedDatabase owned;
  std::optional<Error> lock_failed;
  if (!lock_held) {
    if (Expected<DirectoryLock> acquired = DirectoryLock::Acquire(db_path)) {
      owned.lock = std::move(*acquired);
    } else if (IsDirectoryInUse(acquired.error())) {
      return Fail(std::move(acquired.error()));
    } else {
      // A directory that cannot be opened: the loader tells why in its own words.
      lock_failed = std::move(acquired.error());
    }
  }
  bool pending_first = false;
  if (!lock_failed && before_load) {
    if (Status prepared = before_load(&pending_first); !prepared) {
      return Fail(std::move(prepared.error()));
    }
  }
  Expected<std::unique_ptr<Database>> database = LoadDatabase(db_path, pending_first);
  if (!database) return Fail(std::move(database.error()));
  if (lock_failed) return Fail(std::move(*lock_failed));
  owned.database = *std::move(database);
  return owned;
}

}  // namespace kelvane::storage
