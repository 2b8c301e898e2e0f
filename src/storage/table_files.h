// Table files: what the table statements change on disk, each file replaced so that a crash
// leaves the old or the new one (see ReplaceFileDurably), and a table rebuilt in memory with
// another name, place or set of columns.
//
// The functions take the locks they say; the caller serializes table statements on one database
// (Database::table_statements_mutex()).

#ifndef KELVANE_STORAGE_TABLE_FILES_H_
#define KELVANE_STORAGE_TABLE_FILES_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "storage/database.h"
#include "storage/metadata.h"
#include "storage/table.h"

namespace kelvane::storage {

// The record of the table's meta.json as it stands. The caller holds table.mutex().
TableMeta TableMetaOfUnsafe(const Table& table) ABSL_SHARED_LOCKS_REQUIRED(table.mutex());

// Makes the table's directory and writes its meta.json (no data.json: the table has no rows).
// Fails with "failed to create table directory: ..." or "failed to write meta.json: ...".
Status WriteNewTableFiles(const Table& table) ABSL_LOCKS_EXCLUDED(table.mutex());

// Rewrites the database's meta.json to list the tables the database holds now.
// Fails with "failed to write database meta.json: ...".
Status WriteDatabaseMeta(const Database& database);

// A copy of `from` (whose lock the caller holds) under `name` at `path` with `schema`: every live
// row in stored order, holding the keys of `schema`'s columns and the keys beyond the schema it
// held; keys of columns `from` has and `schema` has not are left out. Its indexes are built and
// it keeps `from`'s auto-increment sequence.
Expected<std::unique_ptr<Table>> CopyTableUnsafe(const Table& from, std::string name,
                                                 std::string path, TableSchema schema)
    ABSL_SHARED_LOCKS_REQUIRED(from.mutex());

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_TABLE_FILES_H_
