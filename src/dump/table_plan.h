// Table plan: how one table goes into a dump, decided before its first row is written.
//
// The plan maps each distinct column name of the schema, in schema order, to a declared column,
// chooses the one primary key that SQL allows, the identity column that carries the
// auto-increment sequence, and the type of DATE and TIME columns in PostgreSQL; and it counts
// what the dump cannot carry over unchanged, for the comments at the top of the table.
//
// The rules, for both dialects alike:
// - The primary key is the auto-increment column when it becomes an identity, else the first
//   primary-key column. Further primary-key columns become UNIQUE, which is what Kelvane makes
//   of them (each has a unique index of its own). A key column that some row leaves without a
//   value cannot be a primary key in SQL and becomes UNIQUE too.
// - The auto-increment column (the first column that is both auto-increment and primary key)
//   becomes an identity when it is an INT column that every row fills; otherwise it stays a
//   plain column and a comment gives its sequence.
// - A name that the schema lists twice is declared once, with the first one's type and the
//   flags of all of them.
//
// Not synchronised: PlanTable reads the table's cells, so the caller holds its lock.

#ifndef KELVANE_DUMP_TABLE_PLAN_H_
#define KELVANE_DUMP_TABLE_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump/dialect.h"
#include "storage/table.h"

namespace kelvane::dump {

struct ColumnPlan {
  std::string name;
  std::size_t slot = 0;  // the table's slot holding the column's cells
  std::string_view sql_type;
  bool primary_key = false;
  bool unique = false;
  bool not_null = false;
  bool identity = false;
  // The values go out in PostgreSQL's time form (PostgresTimeOfDay).
  bool postgres_time = false;
};

struct TablePlan {
  std::vector<ColumnPlan> columns;
  // The identity column's index in `columns`.
  std::optional<std::size_t> identity;
  std::int64_t last_insert_id = 0;
  std::size_t row_count = 0;
  // SQLite cannot hold a table without columns: such a table is left out.
  bool left_out = false;
  // One line each, without comment marks, on what the dump changes or leaves out.
  std::vector<std::string> notes;
};

// Plans `table` for `dialect`. The caller holds the table's lock (shared suffices) until the
// table's rows have been written.
TablePlan PlanTableUnsafe(const storage::Table& table, Dialect dialect)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex());

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_TABLE_PLAN_H_
