// Loader: reads a database directory (its meta.json and one sub-directory per table) into a
// Database, validating every stored row on the way.
//
// The objects built are private to the caller until returned; no locks are taken. Call under
// the Registry's exclusive lock so that nothing writes the directory meanwhile.

#ifndef KELVANE_STORAGE_LOADER_H_
#define KELVANE_STORAGE_LOADER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "storage/database.h"
#include "storage/directory_lock.h"
#include "storage/table.h"

namespace kelvane::storage {

// Loads the database directory `db_path`: its meta.json gives the name, and every
// sub-directory, in name order, is loaded as a table (plain files such as stray .tmp files are
// ignored; of two tables with one name the later directory wins). The tables have no indexes
// yet. Fails with "failed to read database meta: ...", "failed to parse database meta: ...",
// "failed to read database directory: ..." or "failed to load table <dir>: <LoadTable's
// error>"; nothing of a failed load remains. Logs INFO "Database loaded successfully".
// With `pending_first`, a file's temporary file (meta.json.tmp, data.json.tmp) is read instead
// of the file where it is there: a committed checkpoint's files that a crash left unmoved.
Expected<std::unique_ptr<Database>> LoadDatabase(const std::string& db_path,
                                                 bool pending_first = false);

// A database loaded by LoadDatabaseOwned, and the lock on its directory (none when the caller
// already held it).
struct OwnedDatabase {
  std::unique_ptr<Database> database;
  std::optional<DirectoryLock> lock;
};

// LoadDatabase of `db_path` under an exclusive lock on the directory, taken first unless
// `lock_held`: a database that another process holds fails with the lock's "database is in use
// by another process"; a directory that cannot be opened fails with the loader's error.
// `before_load`, when given, runs under the lock before anything is read (recovery finishes an
// interrupted checkpoint there): its failure is returned, and the load passes LoadDatabase the
// `pending_first` it sets.
Expected<OwnedDatabase> LoadDatabaseOwned(
    const std::string& db_path, bool lock_held,
    const std::function<Status(bool* pending_first)>& before_load = {});

// Loads one table directory: meta.json (its read or decode error returned as is) and, when
// present, data.json (missing, `[]` or `null` meaning no rows; its read or decode error returned
// as is), then validates each row ("data validation failed for row <i> in table <name>: ...").
// The table is not dirty and has no indexes. Logs INFO "table loaded".
Expected<std::unique_ptr<Table>> LoadTable(const std::string& path);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_LOADER_H_
