// The SQLite half of engine_table.h.

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "dump_load/engine_table.h"

namespace kelvane::testing {

namespace {

// Reads the tables of an open SQLite database into engine-neutral values: their names, then each
// table's columns, constraints, next id and rows. The two functions at the end go through one row
// loop, which prepares the SQL, steps it and hands each row to a lambda that fills the result. A
// failing query ends the read with an error that carries its SQL. Statements are owned by a
// unique_ptr with this deleter, so they are finalized on every return path.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Doubles embedded double quotes so that a name stays one identifier: a"b becomes "a""b". Names go
// into the SQL text because SQLite cannot bind identifiers as parameters.
std::string Quote(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// Makes a string value rather than an identifier, so a single quote is doubled: O'Brien becomes
// 'O''Brien'.
std::string QuoteLiteral(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

Expected<Statement> Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return Failf("{}: {}", sql, sqlite3_errmsg(db));
  }
  return Statement(raw);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  // The text call comes before the byte count because it may convert the value, and the count then
  // describes the converted text. Passing the length keeps any NUL bytes inside the text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text == nullptr ? "" : std::string(text, sqlite3_column_bytes(statement, column));
}

// Runs `sql` and calls f(statement) for each row.
template <typename F>
Status ForEachRow(sqlite3* db, const std::string& sql, F f) {
  Expected<Statement> statement = Prepare(db, sql);
  if (!statement) return Fail(std::move(statement.error()));
  while (true) {
    const int step = sqlite3_step(statement->get());
    if (step == SQLITE_DONE) return Ok();
    // Rows already handed to f stay with the caller when a later step fails, so callers drop their
    // partial result on error.
    if (step != SQLITE_ROW) return Failf("{}: {}", sql, sqlite3_errmsg(db));
    f(statement->get());
  }
}

EngineValue ReadValue(sqlite3_stmt* statement, int column) {
  EngineValue v;
  // SQLite types each value, not each column, so the type is asked per cell. NULL takes the
  // default branch and leaves v as constructed.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      v.kind = EngineValue::Kind::kInt;
      v.integer = sqlite3_column_int64(statement, column);
      break;
    case SQLITE_FLOAT:
      v.kind = EngineValue::Kind::kFloat;
      v.number = sqlite3_column_double(statement, column);
      break;
    case SQLITE_TEXT:
      v.kind = EngineValue::Kind::kText;
      v.text = ColumnText(statement, column);
      break;
    case SQLITE_BLOB:
      v.kind = EngineValue::Kind::kBlob;
      v.text.assign(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                    sqlite3_column_bytes(statement, column));
      break;
    default:
      break;
  }
  return v;
}

}  // namespace

Expected<std::vector<std::string>> SqliteTableNames(sqlite3* db) {
  std::vector<std::string> names;
  Status listed = ForEachRow(
      db,
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
      "ESCAPE '\\' ORDER BY name",
      [&](sqlite3_stmt* row) { names.push_back(ColumnText(row, 0)); });
  if (!listed) return Fail(std::move(listed.error()));
  return names;
}

// Columns are read first because the later passes mark them in place. For an unknown table
// table_info yields no rows and no error; the final SELECT is what fails.
Expected<EngineTable> ReadSqliteTable(sqlite3* db, const std::string& name) {
  EngineTable table;
  Status read = ForEachRow(db, "PRAGMA table_info(" + Quote(name) + ")", [&](sqlite3_stmt* row) {
    EngineColumn column;
    column.name = ColumnText(row, 1);
    column.type = ColumnText(row, 2);
    column.not_null = sqlite3_column_int(row, 3) != 0;
    // This field is the column's one-based position in the primary key, or 0 outside it, so each
    // column of a composite key is marked.
    column.primary_key = sqlite3_column_int(row, 5) != 0;
    table.columns.push_back(std::move(column));
  });
  if (!read) return Fail(std::move(read.error()));

  // Unique indexes over one column; the primary key's own index is not a separate constraint.
  std::vector<std::string> unique_indexes;
  read = ForEachRow(db, "PRAGMA index_list(" + Quote(name) + ")", [&](sqlite3_stmt* row) {
    if (sqlite3_column_int(row, 2) != 0 && ColumnText(row, 3) != "pk") {
      unique_indexes.push_back(ColumnText(row, 1));
    }
  });
  if (!read) return Fail(std::move(read.error()));
  for (const std::string& index : unique_indexes) {
    std::vector<std::string> columns;
    read = ForEachRow(db, "PRAGMA index_info(" + Quote(index) + ")",
                      [&](sqlite3_stmt* row) { columns.push_back(ColumnText(row, 2)); });
    if (!read) return Fail(std::move(read.error()));
    // A unique index over (a, b) still allows repeats in a alone, so it marks neither column.
    if (columns.size() != 1) continue;
    for (EngineColumn& column : table.columns) {
      if (column.name == columns.front()) column.unique = true;
    }
  }

  for (EngineColumn& column : table.columns) {
    int autoincrement = 0;
    if (sqlite3_table_column_metadata(db, nullptr, name.c_str(), column.name.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, &autoincrement) != SQLITE_OK) {
      return Failf("column metadata of {}.{}: {}", name, column.name, sqlite3_errmsg(db));
    }
    column.identity = autoincrement != 0;
    // The query below must run only for identity columns: sqlite_sequence does not exist until the
    // database has had an AUTOINCREMENT table.
    if (!column.identity) continue;
    // SQLite hands out one more than the largest rowid the table has ever had: the larger of
    // the sequence and the largest rowid there now.
    std::int64_t largest = 0;
    read = ForEachRow(
        db,
        "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = " + QuoteLiteral(name) +
            "), 0), coalesce((SELECT max(rowid) FROM " + Quote(name) + "), 0))",
        [&](sqlite3_stmt* row) { largest = sqlite3_column_int64(row, 0); });
    if (!read) return Fail(std::move(read.error()));
    // With a sequence of 7 and a largest rowid of 5 the next id is 8; an empty, never used table
    // gives 1. At the 64-bit maximum adding one would overflow, so next_id is left unset here.
    if (largest < std::numeric_limits<std::int64_t>::max()) table.next_id = largest + 1;
  }

  read = ForEachRow(db, "SELECT * FROM " + Quote(name) + " ORDER BY rowid", [&](sqlite3_stmt* row) {
    std::vector<EngineValue> values;
    for (int i = 0; i < sqlite3_column_count(row); ++i) values.push_back(ReadValue(row, i));
    table.rows.push_back(std::move(values));
  });
  if (!read) return Fail(std::move(read.error()));
  return table;
}

}  // namespace kelvane::testing
