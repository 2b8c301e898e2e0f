// Database directories: creating, dropping, renaming and listing the directories of databases
// under a base directory. These work on the file system only and know nothing of databases
// loaded in memory (the Registry wraps them).
//
// No internal locking: the Registry calls the first three under its exclusive lock;
// ListDatabases only reads.

#ifndef KELVANE_STORAGE_DIRECTORIES_H_
#define KELVANE_STORAGE_DIRECTORIES_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace kelvane::storage {

// Creates <base_path>/<name> (with missing parents) holding a meta.json with the name and
// version 1. Fails with "database '<name>' already exists" when the path exists in any form,
// "failed to create database directory: ..." or "failed to write meta.json: ...".
Status CreateDatabase(const std::string& name, const std::string& base_path);

// Removes <base_path>/<name> and everything below it, whatever it is. Fails with
// "database '<name>' does not exist" or "failed to remove database directory: ...".
Status DropDatabase(const std::string& name, const std::string& base_path);

// Moves <base_path>/<old_name> to <base_path>/<new_name> in one rename, then rewrites the moved
// meta.json with the new name (keeping version and tables, dropping unknown members) through a
// synced temporary file. Fails with "database '<old>' does not exist", "database '<new>' already
// exists", "failed to rename database directory: ...", and, after the move (which is not
// undone), "failed to read meta.json: ...", "failed to parse meta.json: ..." or
// "failed to write meta.json: ...".
Status RenameDatabase(const std::string& old_name, const std::string& new_name,
                      const std::string& base_path);

// The names of the directories under `base_path` that hold an entry named meta.json, sorted by
// bytes. Fails with "failed to read databases directory: ..." when `base_path` cannot be read.
Expected<std::vector<std::string>> ListDatabases(const std::string& base_path);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_DIRECTORIES_H_
