// Name check: refuses, before anything is written, a database whose table or column names the
// target engine would not keep apart or would not take at all.
//
// SQLite compares names without regard to ASCII letter case and keeps names beginning with
// "sqlite_" for itself. PostgreSQL cuts names to 63 bytes and keeps six column names for system
// columns (tableoid, xmin, cmin, xmax, cmax, ctid). Renaming behind the user's back would break
// every query that names the table, so the dump stops and says which names clash.
//
// Kelvane keeps every name apart, but its statements cannot name a table, column or index whose
// name holds a control character (a line break, say) or bytes that are not UTF-8, and a table's
// name is its directory's: such a database is refused, naming the table and the name.
//
// Not synchronised: reads only schemas and the table map, which never change once a database is
// loaded.

#ifndef KELVANE_DUMP_NAME_CHECK_H_
#define KELVANE_DUMP_NAME_CHECK_H_

#include "base/error.h"
#include "dump/dialect.h"
#include "storage/database.h"

namespace kelvane::dump {

// Fails with a message naming the first clash found, tables first, then each table's columns in
// name order of the tables.
Status CheckNames(const storage::Database& database, Dialect dialect);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_NAME_CHECK_H_
