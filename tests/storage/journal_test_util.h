// Helpers shared by the journal tests: a small table schema, database directories written on
// disk, and a canonical text of a database's state for comparing a recovered database with the
// one that was lost.

#ifndef KELVANE_TESTS_STORAGE_JOURNAL_TEST_UTIL_H_
#define KELVANE_TESTS_STORAGE_JOURNAL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "storage/database.h"
#include "storage/table.h"
#include "testing/table_rows.h"
#include "testing/temp_dir.h"
#include "value/row.h"

namespace kelvane::storage::testing {

// items: id INT primary key auto-increment, name TEXT unique not null, score FLOAT, flag BOOL,
// note TEXT.
inline TableSchema ItemsSchema(const std::string& table = "items") {
  TableSchema schema;
  schema.table_name = table;
  schema.columns = {
      Column{"id", value::ColumnType("INT"), true, true, true, true},
      Column{"name", value::ColumnType("TEXT"), false, true, true, false},
      Column{"score", value::ColumnType("FLOAT"), false, false, false, false},
      Column{"flag", value::ColumnType("BOOL"), false, false, false, false},
      Column{"note", value::ColumnType("TEXT"), false, false, false, false},
  };
  return schema;
}

// The meta.json of an items table called `table`.
inline std::string ItemsMeta(const std::string& table, std::int64_t last_insert_id) {
  return R"({"name": ")" + table + R"(", "columns": [
    {"name": "id", "type": "INT", "primary_key": true, "unique": true, "not_null": true, "auto_increment": true},
    {"name": "name", "type": "TEXT", "primary_key": false, "unique": true, "not_null": true},
    {"name": "score", "type": "FLOAT", "primary_key": false, "unique": false, "not_null": false},
    {"name": "flag", "type": "BOOL", "primary_key": false, "unique": false, "not_null": false},
    {"name": "note", "type": "TEXT", "primary_key": false, "unique": false, "not_null": false}
  ], "last_insert_id": )" +
         std::to_string(last_insert_id) + "}";
}

// Writes database `name` under `base` with items tables `tables`, each holding `rows` rows
// (id i, name "n<i>", score i + 0.5) from id 1.
inline void WriteItemsDatabase(const std::filesystem::path& base, const std::string& name,
                               const std::vector<std::string>& tables, int rows) {
  kelvane::testing::WriteFileOrDie(base / name / "meta.json",
                                   R"({"name": ")" + name + R"(", "version": 1})");
  for (const std::string& table : tables) {
    kelvane::testing::WriteFileOrDie(base / name / table / "meta.json", ItemsMeta(table, rows));
    std::string data = "[";
    for (int i = 1; i <= rows; ++i) {
      if (i > 1) data += ",";
      data += R"({"id": )" + std::to_string(i) + R"(, "name": "n)" + std::to_string(i) +
              R"(", "score": )" + std::to_string(i) + ".5}";
    }
    kelvane::testing::WriteFileOrDie(base / name / table / "data.json", data + "]");
  }
}

// Every table of `database` in one text: its name, its sequence and its rows in stored order,
// each row's values with their types (so that 5 and 5.0 differ).
inline std::string StateOf(const Database& database) {
  std::string text;
  for (const std::shared_ptr<Table>& table : database.Tables()) {
    std::shared_lock lock(table->mutex());
    text += table->name() + " last_insert_id=" + std::to_string(table->LastInsertIdUnsafe());
    for (const IndexMeta& index : table->CreatedIndexesUnsafe()) {
      text += " index " + index.name + "(" + index.column + ")";
    }
    text += "\n";
    table->ForEachRowUnsafe([&](RowId id) {
      text += " ";
      for (std::size_t slot = 0; slot < table->slot_count(); ++slot) {
        const value::Cell& cell = table->CellUnsafe(id, slot);
        if (cell.is_absent()) continue;
        text += " " + table->slot_name(slot) + "=" + std::string(value::TypeName(cell)) + ":";
        value::AppendCell(&text, cell);
      }
      text += "\n";
    });
  }
  return text;
}

}  // namespace kelvane::storage::testing

#endif  // KELVANE_TESTS_STORAGE_JOURNAL_TEST_UTIL_H_
