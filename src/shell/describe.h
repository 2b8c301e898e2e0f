// The shell's \d command: the tables of the selected database with their row counts, or the
// columns of one table with their type and flags, printed as the shell prints results.
//
// Thread-safe: each table's row count is read under that table's read lock.

#ifndef KELVANE_SHELL_DESCRIBE_H_
#define KELVANE_SHELL_DESCRIBE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "storage/database.h"

namespace kelvane::shell {

// "table  rows" and one line per table of `db`, in name order; "No tables found in current
// database." when it has none.
std::string DescribeDatabase(const storage::Database& db);

// A line "Table '<name>' (<n> rows)", then one line per column in schema order with its name,
// type, and "yes" or "no" for primary key, unique, not null and auto increment. Fails with
// "table not found: <name>" when `db` has no table named exactly `table_name`.
Expected<std::string> DescribeTable(const storage::Database& db, std::string_view table_name);

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_DESCRIBE_H_
