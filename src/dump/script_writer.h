// Script writer: a loaded database as one SQL script for PostgreSQL or SQLite.
//
// The script is one transaction. Per table, in name order: comment lines (row count, and what
// the dump changes or leaves out), CREATE TABLE with the columns of the table's plan
// (table_plan.h), the rows in stored order as multi-row INSERTs of at most kMaxRowsPerInsert
// rows and about kMaxInsertBytes bytes, and the statement that sets the identity's sequence.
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

// Receives the script piece by piece; a failure stops the writing and is returned.
using Sink = absl::FunctionRef<Status(std::string_view piece)>;

// One remark on a table that the script also carries as a comment.
struct Note {
  std::string table;
  std::string text;
};

// Writes the script for `database` into `sink`. Appends to `notes`, when given, the remarks of
// each table's plan. Fails only with the sink's error.
Status WriteScript(const storage::Database& database, Dialect dialect, Sink sink,
                   std::vector<Note>* notes = nullptr);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_SCRIPT_WRITER_H_
