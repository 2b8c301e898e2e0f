#include "storage/writer.h"

#include <fmt/format.h>

#include <shared_mutex>
#include <string>
#include <utility>

#include "log/logger.h"
#include "base/file_io.h"
#include "storage/metadata.h"
#include "storage/row_file.h"

namespace kelvane::storage {

namespace {

TableMeta BuildTableMetaUnsafe(const Table& table) {
  TableMeta meta;
  meta.name = table.name();
  meta.columns.reserve(table.schema().columns.size());
  for (const Column& column : table.schema().columns) meta.columns.push_back(ToColumnMeta(column));
  meta.last_insert_id = table.LastInsertIdUnsafe();
  meta.row_count = static_cast<std::int64_t>(table.RowCountUnsafe());
  return meta;
}

// Replaces <table path>/<file> through <file>.tmp: written and synced, then renamed into place.
Status ReplaceTableFile(const Table& table, std::string_view file, std::string_view content) {
  const std::string target = JoinPath(table.path(), file);
  const std::string temp = target + ".tmp";
  if (Status written = WriteWholeFile(temp, content, /*sync=*/true); !written) {
    return Fail(
        std::move(written.error())
            .Wrap(fmt::format("failed to write temp file {} for table {}: ", file, table.name())));
  }
  if (Status renamed = RenamePath(temp, target); !renamed) {
    return Fail(
        std::move(renamed.error())
            .Wrap(fmt::format("failed to rename temp → {} for table {}: ", file, table.name())));
  }
  return Ok();
}

}  // namespace

Status SaveTable(const Table* table) {
  if (table == nullptr || table->path().empty()) {
    return Fail("cannot save table: nil or missing path");
  }
  std::shared_lock lock(table->mutex());
  const TableMeta meta = BuildTableMetaUnsafe(*table);
  const std::string meta_content = EncodeTableMeta(meta);
  Expected<std::string> data_content = EncodeRows(*table);
  if (!data_content) {
    return Fail(std::move(data_content.error())
                    .Wrap(fmt::format("failed to marshal rows for {}: ", table->name())));
  }

  if (Status replaced = ReplaceTableFile(*table, "meta.json", meta_content); !replaced) {
    return replaced;
  }
  if (Status replaced = ReplaceTableFile(*table, "data.json", *data_content); !replaced) {
    return replaced;
  }
  // The renames last only once the directory's entries are on disk too.
  if (Status synced = SyncDirectory(table->path()); !synced) {
    return Fail(
        std::move(synced.error())
            .Wrap(fmt::format("failed to rename temp → data.json for table {}: ", table->name())));
  }

  log::Info("Table saved successfully", {{"table", table->name()},
                                         {"path", table->path()},
                                         {"last_insert_id", meta.last_insert_id},
                                         {"row_count", meta.row_count}});
  return Ok();
}

Status SaveDatabase(const Database* database) {
  if (database == nullptr) return Fail("cannot save nil database");
  DatabaseMeta meta;
  meta.name = database->name;
  meta.version = 1;
  for (const auto& [key, table] : database->tables) {
    if (Status saved = SaveTable(table.get()); !saved) {
      log::Error("failed to save table during database save",
                 {{"table", key}, {"error", saved.error()}});
      return Fail(std::move(saved.error()).Wrap(fmt::format("failed to save table {}: ", key)));
    }
    // The map is ordered by key, so the list comes out sorted by bytes.
    meta.tables.push_back(key);
  }

  const std::string meta_path = JoinPath(database->path, "meta.json");
  const std::string temp = meta_path + ".tmp";
  if (Status written = WriteWholeFile(temp, EncodeDatabaseMeta(meta), /*sync=*/true); !written) {
    return Fail(std::move(written.error()).Wrap("failed to write temp database meta: "));
  }
  Status renamed = RenamePath(temp, meta_path);
  if (renamed) renamed = SyncDirectory(database->path);
  if (!renamed) {
    return Fail(std::move(renamed.error()).Wrap("failed to rename temp → database meta.json: "));
  }

  log::Info("Database saved successfully", {{"name", database->name},
                                            {"path", database->path},
                                            {"table_count", database->tables.size()}});
  return Ok();
}

}  // namespace kelvane::storage
