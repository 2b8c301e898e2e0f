#include "engine/table_statements.h"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/mutex.h"
#include "log/logger.h"
#include "storage/durability.h"
#include "storage/index_builder.h"
#include "storage/table_files.h"
#include "storage/writer.h"

namespace kelvane::engine {

namespace {

using storage::Column;
using storage::Database;
using storage::Table;
using storage::TableSchema;

query::Result MessageResult(std::string message) {
  query::Result result;
  result.message = std::move(message);
  return result;
}

// A result of text and boolean columns, one row per entry of `rows`.
query::Result ListingResult(std::vector<query::ColumnMetadata> columns,
                            const std::vector<std::vector<value::Value>>& rows) {
  query::Result result;
  std::vector<std::string> labels;
  for (const query::ColumnMetadata& column : columns) labels.push_back(column.name);
  query::ResultRows cells(columns.size());
  for (const std::vector<value::Value>& row : rows) {
    const std::span<value::Cell> out = cells.AddRow();
    for (std::size_t i = 0; i < row.size(); ++i) out[i] = value::Cell::FromValue(row[i]);
  }
  result.message = fmt::format("Returned {} rows", cells.size());
  result.columns = std::move(labels);
  result.metadata = std::move(columns);
  result.rows = std::move(cells);
  return result;
}

Column ToColumn(const sql::ColumnDefinition& definition) {
  Column column;
  column.name = definition.name;
  column.type = definition.type;
  column.primary_key = definition.primary_key;
  // A primary key is unique and never missing, as the files have it.
  column.unique = definition.unique || definition.primary_key;
  column.not_null = definition.not_null || definition.primary_key;
  column.auto_increment = definition.auto_increment;
  return column;
}

// Checks one more column for `schema` (which does not hold it yet).
Status CheckNewColumn(const TableSchema& schema, const Column& column) {
  if (schema.FindColumn(column.name) != nullptr) {
    return Failf("duplicate column name: {}", column.name);
  }
  if (column.primary_key && schema.GetPrimaryKeyColumn() != nullptr) {
    return Failf("table '{}' has more than one primary key", schema.table_name);
  }
  if (column.auto_increment && !(column.primary_key && column.type == value::kTypeInt)) {
    return Failf("AUTO_INCREMENT needs an INT PRIMARY KEY column: {}", column.name);
  }
  return Ok();
}

// The database's meta.json only lists the tables for people and tools (the loader finds tables
// by their directories), so a failure to rewrite it does not undo the statement.
void UpdateDatabaseMeta(const Database& db) {
  if (Status written = storage::WriteDatabaseMeta(db); !written) {
    log::Warn("failed to update database meta.json",
              {{"database", db.name}, {"error", written.error()}});
  }
}

// Under the journal, a table statement that replaces or drops a table first folds the journal
// into the files (a checkpoint) with the table out of service, so that no change to it lands
// meanwhile: every record after the checkpoint then belongs to the table's new form, and none is
// replayed over files that already hold it. On failure the table takes changes again.
Status SettleJournal(Database& db, Table& table)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(db.table_statements_mutex()) {
  if (db.durability == nullptr) return Ok();
  {
    WriterLock lock(table.mutex());
    table.SetRetiredUnsafe(true);
  }
  Status checkpoint = db.durability->Checkpoint();
  if (!checkpoint) {
    WriterLock lock(table.mutex());
    table.SetRetiredUnsafe(false);
    return Fail(std::move(checkpoint).error().Wrap("checkpoint before the table statement: "));
  }
  return Ok();
}

// Runs `change` (which replaces or drops `table`, returning its result) after SettleJournal, under
// the table's write lock; a failed change leaves the table in service. A `change` that reads the
// table declares ABSL_EXCLUSIVE_LOCKS_REQUIRED(table.mutex()).
Expected<query::Result> ReplaceTable(Database& db, Table& table,
                                     const std::function<Expected<query::Result>()>& change)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(db.table_statements_mutex()) {
  if (Status settled = SettleJournal(db, table); !settled) return Fail(settled.error());
  WriterLock lock(table.mutex());
  Expected<query::Result> result = change();
  table.SetRetiredUnsafe(result.has_value());
  return result;
}

// Runs `change` (which changes `table` in place, as the index statements do) after
// SettleJournal, then puts the table back in service.
Expected<query::Result> ChangeTableInPlace(Database& db, Table& table,
                                           const std::function<Expected<query::Result>()>& change)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(db.table_statements_mutex()) {
  if (Status settled = SettleJournal(db, table); !settled) return Fail(settled.error());
  Expected<query::Result> result = change();
  WriterLock lock(table.mutex());
  table.SetRetiredUnsafe(false);
  return result;
}

// The table holding the created index `name`, or null.
std::shared_ptr<Table> TableOfIndex(const Database& db, std::string_view name) {
  for (const std::shared_ptr<Table>& table : db.Tables()) {
    ReaderLock lock(table->mutex());
    for (const storage::IndexMeta& index : table->CreatedIndexesUnsafe()) {
      if (index.name == name) return table;
    }
  }
  return nullptr;
}

Expected<query::Result> AddColumn(const sql::AlterTableStatement& statement, Database& db,
                                  Table& table)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(db.table_statements_mutex()) {
  const Column column = ToColumn(statement.column);
  TableSchema schema = table.schema();
  {
    ReaderLock lock(table.mutex());
    if (table.FindSlot(column.name).has_value() && schema.FindColumn(column.name) == nullptr) {
      return Failf("duplicate column name: {} (rows hold values under that name)", column.name);
    }
    if (Status checked = CheckNewColumn(schema, column); !checked) return Fail(checked.error());
    // Rows already there have no value for the new column.
    if ((column.not_null || column.primary_key) && table.RowCountUnsafe() > 0) {
      return Failf("cannot add NOT NULL column {} to table '{}': it has rows", column.name,
                   table.name());
    }
  }
  schema.columns.push_back(column);
  auto add_column = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(table.mutex()) -> Expected<query::Result> {
    // Rows may have come meanwhile under the journal's checkpoint.
    if ((column.not_null || column.primary_key) && table.RowCountUnsafe() > 0) {
      return Failf("cannot add NOT NULL column {} to table '{}': it has rows", column.name,
                   table.name());
    }
    auto copy = storage::CopyTableUnsafe(table, table.name(), table.path(), std::move(schema));
    if (!copy) return Fail(std::move(copy).error());
    std::shared_ptr<Table> added = *std::move(copy);
    // Stored rows lack the column as well, so only the meta.json changes.
    if (Status written = storage::WriteNewTableFiles(*added); !written) {
      return Fail(written.error());
    }
    db.PutTable(added);
    return MessageResult(
        fmt::format("Column '{}' added to table '{}'", column.name, statement.name));
  };
  return ReplaceTable(db, table, add_column);
}

Expected<query::Result> DropColumn(const sql::AlterTableStatement& statement, Database& db,
                                   Table& table)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(db.table_statements_mutex()) {
  const std::string& name = statement.column_name;
  const Column* column = table.schema().FindColumn(name);
  if (column == nullptr) return Failf("no such column: {}", name);
  if (column->primary_key) return Failf("cannot drop PRIMARY KEY column: {}", name);
  if (table.schema().columns.size() == 1) {
    return Failf("cannot drop column {}: it is the only column of table '{}'", name, table.name());
  }
  TableSchema schema = table.schema();
  std::erase_if(schema.columns, [&](const Column& c) { return c.name == name; });
  auto drop_column = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(table.mutex()) -> Expected<query::Result> {
    auto copy = storage::CopyTableUnsafe(table, table.name(), table.path(), std::move(schema));
    if (!copy) return Fail(std::move(copy).error());
    std::shared_ptr<Table> kept = *std::move(copy);
    // The stored rows lose the column's values too.
    if (Status saved = storage::SaveTable(kept.get()); !saved) return Fail(saved.error());
    db.PutTable(kept);
    return MessageResult(fmt::format("Column '{}' dropped from table '{}'", name, statement.name));
  };
  return ReplaceTable(db, table, drop_column);
}

Expected<query::Result> RenameTable(const sql::AlterTableStatement& statement, Database& db,
                                    Table& table)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(db.table_statements_mutex()) {
  const std::string& new_name = statement.new_name;
  if (db.FindTable(new_name) != nullptr) return Failf("table '{}' already exists", new_name);
  const std::string db_path = db.CurrentPath();
  const std::string new_path = JoinPath(db_path, new_name);
  if (PathExists(new_path)) return Failf("table directory '{}' already exists", new_name);

  std::optional<Status> files_saved;
  auto rename = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(table.mutex()) -> Expected<query::Result> {
    auto copy = storage::CopyTableUnsafe(table, new_name, new_path, table.schema());
    if (!copy) return Fail(std::move(copy).error());
    std::shared_ptr<Table> renamed = *std::move(copy);
    if (Status moved = RenamePath(table.path(), new_path); !moved) {
      return Fail(std::move(moved.error()).Wrap("failed to rename table directory: "));
    }
    // The moved files still name the old table; they are written afresh under the new name.
    Status saved = SyncDirectory(db_path);
    if (saved) saved = storage::SaveTable(renamed.get());
    db.RemoveTable(table.name());
    db.PutTable(renamed);
    files_saved = std::move(saved);
    return MessageResult(fmt::format("Table renamed from '{}' to '{}'", statement.name, new_name));
  };
  Expected<query::Result> result = ReplaceTable(db, table, rename);
  if (!result) return result;
  UpdateDatabaseMeta(db);
  if (!*files_saved) {
    return Fail(files_saved->error().Wrap("table renamed, but its files were not: "));
  }
  return result;
}

// Sets the table's sequence in memory and in its meta.json, as the index statements change a
// table in place: after the journal is folded into the files, so that no record replayed later
// predates the new sequence.
Expected<query::Result> SetAutoIncrement(const sql::AlterTableStatement& statement, Database& db,
                                         Table& table)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(db.table_statements_mutex()) {
  return ChangeTableInPlace(db, table, [&]() -> Expected<query::Result> {
    std::int64_t previous = 0;
    {
      WriterLock lock(table.mutex());
      previous = table.LastInsertIdUnsafe();
      table.SetLastInsertIdUnsafe(statement.last_insert_id);
    }
    if (Status written = storage::WriteNewTableFiles(table); !written) {
      WriterLock lock(table.mutex());
      table.SetLastInsertIdUnsafe(previous);
      return Fail(written.error());
    }
    const std::int64_t last = statement.last_insert_id;
    // n = last + 1, which lies one past the 64-bit range after the largest sequence.
    const std::string next = last == std::numeric_limits<std::int64_t>::max()
                                 ? std::string("9223372036854775808")
                                 : std::to_string(last + 1);
    return MessageResult(
        fmt::format("AUTO_INCREMENT of table '{}' set to {}", statement.name, next));
  });
}

}  // namespace

Expected<query::Result> CreateTable(const sql::CreateTableStatement& statement, Database& db) {
  MutexLock serial(db.table_statements_mutex());
  const std::string& name = statement.name;
  if (db.FindTable(name) != nullptr) {
    if (statement.if_not_exists)
      return MessageResult(fmt::format("Table '{}' already exists", name));
    return Failf("table '{}' already exists", name);
  }
  TableSchema schema{name, {}};
  for (const sql::ColumnDefinition& definition : statement.columns) {
    const Column column = ToColumn(definition);
    if (Status checked = CheckNewColumn(schema, column); !checked) return Fail(checked.error());
    schema.columns.push_back(column);
  }
  const std::string path = JoinPath(db.CurrentPath(), name);
  // A directory left by hand (or by a table that failed to load) is not taken over.
  if (PathExists(path)) return Failf("table directory '{}' already exists", name);

  auto table = std::make_shared<Table>(name, path, std::move(schema), std::vector<value::Row>{}, 0);
  if (Status indexed = storage::BuildIndexes(*table); !indexed) return Fail(indexed.error());
  if (Status written = storage::WriteNewTableFiles(*table); !written) {
    (void)RemoveTree(path);
    return Fail(written.error());
  }
  db.AddTable(std::move(table));
  UpdateDatabaseMeta(db);
  return MessageResult(fmt::format("Table '{}' created", name));
}

Expected<query::Result> DropTable(const sql::DropTableStatement& statement, Database& db) {
  MutexLock serial(db.table_statements_mutex());
  const std::string& name = statement.name;
  const std::shared_ptr<Table> table = db.FindTable(name);
  if (table == nullptr) {
    if (statement.if_exists) return MessageResult(fmt::format("Table '{}' does not exist", name));
    return Failf("table not found: {}", name);
  }
  Expected<query::Result> dropped = ReplaceTable(db, *table, [&]() -> Expected<query::Result> {
    db.RemoveTable(name);
    return MessageResult(fmt::format("Table '{}' dropped", name));
  });
  if (!dropped) return dropped;
  UpdateDatabaseMeta(db);
  Status removed = RemoveTree(table->path());
  if (removed) removed = SyncDirectory(db.CurrentPath());
  if (!removed) {
    return Fail(std::move(removed.error()).Wrap("failed to remove table directory: "));
  }
  return dropped;
}

Expected<query::Result> CreateIndex(const sql::CreateIndexStatement& statement, Database& db) {
  MutexLock serial(db.table_statements_mutex());
  const std::string& name = statement.name;
  if (TableOfIndex(db, name) != nullptr) {
    if (statement.if_not_exists)
      return MessageResult(fmt::format("Index '{}' already exists", name));
    return Failf("index '{}' already exists", name);
  }
  const std::shared_ptr<Table> table = db.FindTable(statement.table);
  if (table == nullptr) return Failf("table not found: {}", statement.table);
  if (table->schema().FindColumn(statement.column) == nullptr) {
    return Failf("no such column: {}", statement.column);
  }
  return ChangeTableInPlace(db, *table, [&]() -> Expected<query::Result> {
    // An index too large for memory fails the statement; the table and the process go on.
    try {
      WriterLock lock(table->mutex());
      table->AddCreatedIndexUnsafe(storage::IndexMeta{name, statement.column});
    } catch (const std::bad_alloc&) {
      return Fail("out of memory");
    }
    if (Status written = storage::WriteNewTableFiles(*table); !written) {
      WriterLock lock(table->mutex());
      (void)table->DropCreatedIndexUnsafe(name);
      return Fail(written.error());
    }
    return MessageResult(fmt::format("Index '{}' created", name));
  });
}

Expected<query::Result> DropIndex(const sql::DropIndexStatement& statement, Database& db) {
  MutexLock serial(db.table_statements_mutex());
  const std::string& name = statement.name;
  const std::shared_ptr<Table> table = TableOfIndex(db, name);
  if (table == nullptr) {
    if (statement.if_exists) return MessageResult(fmt::format("Index '{}' does not exist", name));
    return Failf("index not found: {}", name);
  }
  return ChangeTableInPlace(db, *table, [&]() -> Expected<query::Result> {
    std::optional<storage::IndexMeta> dropped;
    {
      WriterLock lock(table->mutex());
      for (const storage::IndexMeta& index : table->CreatedIndexesUnsafe()) {
        if (index.name == name) dropped = index;
      }
      (void)table->DropCreatedIndexUnsafe(name);
    }
    if (Status written = storage::WriteNewTableFiles(*table); !written) {
      // The file still lists the index, so the table keeps it.
      WriterLock lock(table->mutex());
      if (dropped) table->AddCreatedIndexUnsafe(*std::move(dropped));
      return Fail(written.error());
    }
    return MessageResult(fmt::format("Index '{}' dropped", name));
  });
}

Expected<query::Result> AlterTable(const sql::AlterTableStatement& statement, Database& db) {
  MutexLock serial(db.table_statements_mutex());
  const std::shared_ptr<Table> table = db.FindTable(statement.name);
  if (table == nullptr) return Failf("table not found: {}", statement.name);
  switch (statement.action) {
    case sql::AlterTableStatement::Action::kAddColumn:
      return AddColumn(statement, db, *table);
    case sql::AlterTableStatement::Action::kDropColumn:
      return DropColumn(statement, db, *table);
    case sql::AlterTableStatement::Action::kRename:
      return RenameTable(statement, db, *table);
    case sql::AlterTableStatement::Action::kSetAutoIncrement:
      return SetAutoIncrement(statement, db, *table);
  }
  return Fail("unknown ALTER TABLE action");
}

Expected<query::Result> Show(const sql::ShowStatement& statement, const Database* db,
                             const storage::Registry& registry) {
  std::vector<std::vector<value::Value>> rows;
  if (statement.what == sql::ShowStatement::What::kDatabases) {
    Expected<std::vector<std::string>> names = registry.List();
    if (!names) return Fail(std::move(names).error());
    for (std::string& name : *names) rows.push_back({value::Value(std::move(name))});
    return ListingResult({{"database", "TEXT"}}, rows);
  }
  if (db == nullptr) return Fail("no database selected. Use 'USE <database_name>' to select one");
  for (std::string& name : db->TableNames()) rows.push_back({value::Value(std::move(name))});
  return ListingResult({{"table", "TEXT"}}, rows);
}

Expected<query::Result> Describe(const sql::DescribeStatement& statement, const Database& db) {
  const std::shared_ptr<Table> table = db.FindTable(statement.table);
  if (table == nullptr) return Failf("table not found: {}", statement.table);
  std::vector<std::vector<value::Value>> rows;
  for (const Column& column : table->schema().columns) {
    rows.push_back({value::Value(column.name), value::Value(column.type.name()),
                    value::Value(column.primary_key), value::Value(column.unique),
                    value::Value(column.not_null), value::Value(column.auto_increment)});
  }
  return ListingResult({{"column", "TEXT"},
                        {"type", "TEXT"},
                        {"primary_key", "BOOL"},
                        {"unique", "BOOL"},
                        {"not_null", "BOOL"},
                        {"auto_increment", "BOOL"}},
                       rows);
}

}  // namespace kelvane::engine
