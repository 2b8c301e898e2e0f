// The check behind every load test: a table read back from an engine holds what the Kelvane
// table holds, in the ways the dump promises.
//
// - Columns: every distinct column name, in schema order, with the mapped type (DATE and TIME
//   may fall back to text in PostgreSQL).
// - Constraints: a column is unique or the primary key exactly when Kelvane's is unique or a
//   primary key; a NOT NULL column stays NOT NULL; the primary key, if any, is a Kelvane
//   primary-key column; an identity exists exactly for an INT auto-increment column that every
//   row fills.
// - Rows: all of them; in SQLite in stored order (ordered by the key when the key is the rowid),
//   in PostgreSQL, which keeps no order, as a set; every value equal: integers and texts exactly,
//   floats to the bit (SQLite drops the sign of zero), booleans as TRUE/FALSE or 1/0, a missing
//   value as NULL, NUL bytes as U+FFFD in PostgreSQL, times in PostgreSQL's form when the column is
//   a TIME.
// - Sequence: the identity hands out last_insert_id + 1 next (SQLite: one more than the larger
//   of last_insert_id and the largest id), and nothing when last_insert_id is the largest
//   integer.

#ifndef KELVANE_TESTS_DUMP_LOAD_CARRIED_OVER_H_
#define KELVANE_TESTS_DUMP_LOAD_CARRIED_OVER_H_

#include <string>

#include "dump/dialect.h"
#include "dump_load/engine_table.h"
#include "storage/table.h"

namespace kelvane::testing {

// Adds a test failure for every way `engine` differs from `table`.
void ExpectCarriedOver(const storage::Table& table, const EngineTable& engine,
                       dump::Dialect dialect);

// `text`, a time of day as Kelvane stores it (H:MM, HH:MM:SS, a fraction after "." or ","), as
// PostgreSQL prints a TIME: HH:MM:SS, then the fraction without trailing zeros, if any is left.
std::string PostgresTimeText(const std::string& text);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_DUMP_LOAD_CARRIED_OVER_H_
