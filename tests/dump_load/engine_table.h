// A table as an SQL engine gives it back after a dump was loaded: its columns with their declared
// type and constraints, its rows in the engine's storage order, and the number its
// auto-increment column would hand out next. Readers for SQLite (libsqlite3) and PostgreSQL
// (libpq) fill it, so that one comparison serves both.
//
// Not synchronised.

#ifndef KELVANE_TESTS_DUMP_LOAD_ENGINE_TABLE_H_
#define KELVANE_TESTS_DUMP_LOAD_ENGINE_TABLE_H_

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvane::testing {

struct EngineValue {
  enum class Kind { kNull, kInt, kFloat, kText, kBool, kBlob };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  double number = 0;
  std::string text;  // text and blob bytes
  bool flag = false;
};

struct EngineColumn {
  std::string name;
  std::string type;  // as the engine names it: "bigint", "INTEGER", "time without time zone"
  bool not_null = false;
  bool primary_key = false;
  bool unique = false;    // a unique index on this column alone, the primary key's excepted
  bool identity = false;  // PostgreSQL identity, SQLite AUTOINCREMENT
};

struct EngineTable {
  std::vector<EngineColumn> columns;
  // PostgreSQL: in physical order (ctid), which is insertion order for a freshly loaded table.
  // SQLite: in rowid order, which is insertion order unless the primary key is the rowid.
  std::vector<std::vector<EngineValue>> rows;
  // The identity's next number; nullopt when it has none left.
  std::optional<std::int64_t> next_id;
};

// The tables of the engine's database, by name.
Expected<std::vector<std::string>> SqliteTableNames(sqlite3* db);
Expected<std::vector<std::string>> PostgresTableNames(PGconn* conn);

Expected<EngineTable> ReadSqliteTable(sqlite3* db, const std::string& name);
Expected<EngineTable> ReadPostgresTable(PGconn* conn, const std::string& name);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_DUMP_LOAD_ENGINE_TABLE_H_
