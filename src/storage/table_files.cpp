/*
 * Turns in-memory tables and databases into metadata records and writes them as meta.json, and
 * copies a table under a new schema. For a new table the directory is made first, then the record
 * is encoded under the reader lock, then the file is replaced. The copy filters slots, rows and
 * index definitions by the new schema, constructs the table from them and builds its indexes last.
 */
#include "storage/table_files.h"

#include <utility>
#include <vector>

#include "base/file_io.h"
#include "storage/index_builder.h"

namespace kelvane::storage {

namespace {

constexpr std::string_view kMetaFile = "meta.json";
// Unlike the save's ".tmp", so that a table statement and a save running together never share a
// temporary file.
constexpr std::string_view kTempSuffix = ".table.tmp";

}  // namespace

TableMeta TableMetaOfUnsafe(const Table& table) {
  TableMeta meta;
  meta.name = table.name();
  meta.columns.reserve(table.schema().columns.size());
  for (const Column& column : table.schema().columns) meta.columns.push_back(ToColumnMeta(column));
  meta.last_insert_id = table.LastInsertIdUnsafe();
  meta.row_count = static_cast<std::int64_t>(table.RowCountUnsafe());
  meta.indexes = table.CreatedIndexesUnsafe();
  return meta;
}

Status WriteNewTableFiles(const Table& table) {
  if (Status made = MakeDirectories(table.path()); !made) {
    return Fail(std::move(made.error()).Wrap("failed to create table directory: "));
  }
  std::string content;
  {
    // The lock covers only the encoding: `content` is a finished string, so the file write below
    // runs without this function's lock on the table.
    ReaderLock lock(table.mutex());
    content = EncodeTableMeta(TableMetaOfUnsafe(table));
  }
  if (Status replaced =
          ReplaceFileDurably(table.path(), JoinPath(table.path(), kMetaFile), content, kTempSuffix);
      !replaced) {
    return Fail(std::move(replaced.error()).Wrap("failed to write meta.json: "));
  }
  return Ok();
}

Status WriteDatabaseMeta(const Database& database) {
  DatabaseMeta meta;
  meta.name = database.CurrentName();
  meta.version = 1;
  meta.tables = database.TableNames();
  const std::string path = database.CurrentPath();
  if (Status replaced = ReplaceFileDurably(path, JoinPath(path, kMetaFile),
                                           EncodeDatabaseMeta(meta), kTempSuffix);
      !replaced) {
    return Fail(std::move(replaced.error()).Wrap("failed to write database meta.json: "));
  }
  return Ok();
}

Expected<std::unique_ptr<Table>> CopyTableUnsafe(const Table& from, std::string name,
                                                 std::string path, TableSchema schema) {
  // The slots that go along: every one but a dropped schema column.
  std::vector<std::size_t> kept;
  for (std::size_t slot = 0; slot < from.slot_count(); ++slot) {
    // Columns are matched by name, so a renamed one counts as dropped. With slots id, age and an
    // extra note, and a schema of id alone, `kept` is {0, 2}.
    if (!from.is_extra_slot(slot) && schema.FindColumn(from.slot_name(slot)) == nullptr) continue;
    kept.push_back(slot);
  }
  std::vector<value::Row> rows;
  rows.reserve(from.RowCountUnsafe());
  from.ForEachRowUnsafe([&](RowId id) ABSL_SHARED_LOCKS_REQUIRED(from.mutex()) {
    value::Row row;
    for (const std::size_t slot : kept) {
      const value::Cell& cell = from.CellUnsafe(id, slot);
      // An absent cell sets no key, so the copied row lacks that key too.
      if (!cell.is_absent()) row.Set(from.slot_name(slot), cell.ToValue());
    }
    rows.push_back(std::move(row));
  });
  // Must come before the constructor call below, which moves `name` away.
  schema.table_name = name;
  // An index goes along with its column.
  std::vector<IndexMeta> indexes;
  for (const IndexMeta& index : from.CreatedIndexesUnsafe()) {
    if (schema.FindColumn(index.column) != nullptr) indexes.push_back(index);
  }
  auto table = std::make_unique<Table>(std::move(name), std::move(path), std::move(schema),
                                       std::move(rows), from.LastInsertIdUnsafe());
  {
    WriterLock lock(table->mutex());
    table->SetCreatedIndexDefinitionsUnsafe(std::move(indexes));
  }
  // Needs the definitions set above; on failure the new table is destroyed and `from` is
  // unchanged.
  if (Status indexed = BuildIndexes(*table); !indexed) return Fail(std::move(indexed).error());
  return table;
}

}  // namespace kelvane::storage
