// Type mapping: the SQL type a dump declares for a column (each type's own rule, in
// value/type_rules.h), and the checks that decide whether a DATE or TIME column can keep its type
// in PostgreSQL.
//
//   Kelvane            PostgreSQL                         SQLite
//   INT                BIGINT                             INTEGER
//   FLOAT              DOUBLE PRECISION                   REAL
//   BOOL               BOOLEAN                            INTEGER (0 and 1)
//   TEXT, EMAIL        TEXT                               TEXT
//   DATE               DATE when every value fits, TEXT   TEXT
//   TIME               TIME when every value fits, TEXT   TEXT
//   any other name     TEXT                               TEXT
//
// For Kelvane each type keeps its own name, but a TIME column whose values are not all times of
// day (stored TIME values may also be dates and date-times, which no statement writes into a
// TIME column) is declared TEXT, and so is a type that no statement declares.
//
// Stateless; safe from any thread.

#ifndef KELVANE_DUMP_SQL_TYPE_H_
#define KELVANE_DUMP_SQL_TYPE_H_

#include <optional>
#include <string>
#include <string_view>

#include "dump/dialect.h"

namespace kelvane::dump {

// The declared type of a column of Kelvane type `type` in `dialect`. `temporal_fits` says, for a
// DATE or TIME column, whether every value it holds fits PostgreSQL's type (see below), or for
// Kelvane, for a TIME column, whether every value is a time of day (FitsKelvaneTime); it is not
// looked at otherwise.
std::string_view SqlType(std::string_view type, Dialect dialect, bool temporal_fits);

// Whether a TIME column's value `text` is one that a statement writes into a TIME column: a
// time of day, as TIME literals take it.
bool FitsKelvaneTime(std::string_view text);

// Whether a DATE column's value `text` goes into PostgreSQL's DATE and comes back as the same
// text: a date YYYY-MM-DD from year 0001 on (PostgreSQL has no year zero).
bool FitsPostgresDate(std::string_view text);

// A TIME column's value `text` as PostgreSQL's TIME takes it without loss: a time of day
// H:MM or HH:MM, optionally :SS and a fraction of at most six digits after "." or ",", written
// HH:MM:SS[.fraction]. Nullopt for anything else (dates and date-times, which TIME columns
// may also hold, and fractions finer than a microsecond).
std::optional<std::string> PostgresTimeOfDay(std::string_view text);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_SQL_TYPE_H_
