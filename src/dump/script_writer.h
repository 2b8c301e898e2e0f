// Script writer: a loaded database as one SQL script for PostgreSQL or SQLite, or for Kelvane
// itself.
//
// The script is one transaction. Per table, in name order: comment lines (row count, and what
// the dump changes or leaves out), CREATE TABLE with the columns of the table's plan
// (table_plan.h), the rows in stored order as multi-row INSERTs of at most kMaxRowsPerInsert
// rows and about kMaxInsertBytes bytes, and the statement that sets the identity's sequence.
//
// The Kelvane script is read by the shell one statement a line, and has no transaction: it
// creates the database and selects it (CREATE DATABASE, USE), then per table, in name order,
// CREATE TABLE (its comment giving the row count and the plan's remarks), the rows in stored
// order as INSERTs of at most kMaxKelvaneRowsPerInsert rows on lines of at most
// kMaxKelvaneLineBytes bytes, CREATE INDEX for each index the table's meta.json lists, and
// ALTER TABLE ... AUTO_INCREMENT where the inserts leave the sequence other than it was.
//
// The script is streamed: it goes to the sink in pieces of about kChunkBytes, so the memory it
// takes does not grow with the database.
//
// Thread-safe as far as the database is: each table is read under its shared lock, held while
// that table is written.

#ifndef KELVANE_DUMP_SCRIPT_WRITER_H_
#define KELVANE_DUMP_SCRIPT_WRITER_H_

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dump/dialect.h"
#include "storage/database.h"

namespace kelvane::dump {

inline constexpr std::size_t kMaxRowsPerInsert = 1000;
inline constexpr std::size_t kMaxInsertBytes = 1 << 20;
inline constexpr std::size_t kChunkBytes = 1 << 20;
// The longest line the shell reads, its line feed included.
inline constexpr std::size_t kMaxKelvaneLineBytes = 65536;
inline constexpr std::size_t kMaxKelvaneRowsPerInsert = 500;

// Receives the script piece by piece; a failure stops the writing and is returned.
using Sink = absl::FunctionRef<Status(std::string_view piece)>;

// One remark on a table that the script also carries as a comment.
struct Note {
  std::string table;
  std::string text;
};

// Writes the script for `database` into `sink`. Appends to `notes`, when given, the remarks of
// each table's plan. Fails with the sink's error, and for Kelvane with "cannot dump for Kelvane:
// table <t>: row <n> takes <b> bytes in an INSERT, more than the 65536 of a line that the shell
// reads" (the script written so far has gone to the sink then).
Status WriteScript(const storage::Database& database, Dialect dialect, Sink sink,
                   std::vector<Note>* notes = nullptr);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_SCRIPT_WRITER_H_
