#include "storage/loader.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "log/logger.h"
#include "base/file_io.h"
#include "storage/metadata.h"
#include "storage/row_file.h"
#include "storage/row_validation.h"

namespace kelvane::storage {

Expected<std::unique_ptr<Database>> LoadDatabase(const std::string& db_path) {
  Expected<std::string> content = ReadWholeFile(JoinPath(db_path, "meta.json"));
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
  for (const DirectoryEntry& entry : *entries) {
    if (!entry.is_directory) continue;
    Expected<std::unique_ptr<Table>> table = LoadTable(JoinPath(db_path, entry.name));
    if (!table) {
      return Fail(
          std::move(table.error()).Wrap(fmt::format("failed to load table {}: ", entry.name)));
    }
    const std::string table_name = (*table)->name();
    database->tables.insert_or_assign(table_name, *std::move(table));
  }

  log::Info(
      "Database loaded successfully",
      {{"name", database->name}, {"path", db_path}, {"table_count", database->tables.size()}});
  return database;
}

Expected<std::unique_ptr<Table>> LoadTable(const std::string& path) {
  Expected<std::string> meta_content = ReadWholeFile(JoinPath(path, "meta.json"));
  if (!meta_content) return Fail(std::move(meta_content.error()));
  Expected<TableMeta> meta = DecodeTableMeta(*meta_content);
  if (!meta) return Fail(std::move(meta.error()));

  TableSchema schema;
  schema.table_name = meta->name;
  schema.columns.reserve(meta->columns.size());
  for (const ColumnMeta& column : meta->columns) schema.columns.push_back(ToColumn(column));

  std::vector<value::Row> rows;
  const std::string data_path = JoinPath(path, "data.json");
  Expected<bool> has_data = CheckExists(data_path);
  if (!has_data) return Fail(std::move(has_data.error()));
  if (*has_data) {
    Expected<std::string> data_content = ReadWholeFile(data_path, kDecodePadding);
    if (!data_content) return Fail(std::move(data_content.error()));
    Expected<std::vector<value::Row>> decoded = DecodeRows(*data_content);
    if (!decoded) return Fail(std::move(decoded.error()));
    rows = *std::move(decoded);
  }

  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Status valid = ValidateRow(meta->name, schema, rows[i], static_cast<std::int64_t>(i));
        !valid) {
      return Fail(
          std::move(valid.error())
              .Wrap(fmt::format("data validation failed for row {} in table {}: ", i, meta->name)));
    }
  }

  const std::size_t row_count = rows.size();
  auto table = std::make_unique<Table>(meta->name, path, std::move(schema), std::move(rows),
                                       meta->last_insert_id);
  log::Info("table loaded", {{"table", table->name()}, {"rows", row_count}, {"path", path}});
  return table;
}

}  // namespace kelvane::storage
