// Writer: puts a loaded database back on disk, every table's meta.json and data.json and then
// the database's meta.json, each replaced through a synced temporary file and a rename (and
// the directory synced afterwards), so that a crash leaves the old or the new file, never a
// partial one.
//
// SaveTable holds the table's read lock while it builds and writes the table's two files, so
// they show one state of the table. SaveDatabase takes no lock of its own; the database's table
// map must not change meanwhile (it never does once loaded).

#ifndef KELVANE_STORAGE_WRITER_H_
#define KELVANE_STORAGE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/worker_pool.h"
#include "storage/database.h"
#include "storage/table.h"

namespace kelvane::storage {

// Writes <path>/meta.json, then <path>/data.json, of `table` (whether dirty or not; the flag is
// left alone). Fails with "cannot save table: nil or missing path",
// "failed to write temp file <file> for table <name>: ..." or
// "failed to rename temp → <file> for table <name>: ..."; a file already replaced stays
// replaced. Logs INFO "Table saved successfully".
Status SaveTable(const Table* table);

// Saves every table, in name order, then writes the database's meta.json listing the tables.
// Fails with "cannot save nil database", "failed to save table <key>: ..." (also logged at
// ERROR as "failed to save table during database save"; later tables and the database's
// meta.json are then not written), "failed to write temp database meta: ..." or
// "failed to rename temp → database meta.json: ...". Logs INFO "Database saved successfully".
Status SaveDatabase(const Database* database);

// --- The pieces of a checkpoint's save (see checkpoint.h), which moves a file into place only
// once every file of the database is written. ---

// What a table's saved files say, for the log record of the save.
struct TableFileCounts {
  std::int64_t last_insert_id = 0;
  std::int64_t row_count = 0;
};

// Writes `table`'s meta.json.tmp and data.json.tmp beside the files they replace, each synced,
// and leaves them there (holding the table's read lock meanwhile). Fails as SaveTable does
// ("failed to write temp file <file> for table <name>: ...", "failed to marshal rows for
// <name>: ..."), leaving neither file. `formatters` formats the rows.
Expected<TableFileCounts> WriteTableTemporaries(const Table& table, WorkerPool* formatters);

// Moves the temporary files in table directory `path` into place, meta.json first, then syncs
// the directory. A temporary file that is not there counts as moved already. Fails with
// "failed to rename temp → <file> for table <name>: ...".
Status MoveTableTemporaries(const std::string& path, const std::string& name);

// Logs INFO "Table saved successfully" as SaveTable does.
void LogTableSaved(const std::string& name, const std::string& path, const TableFileCounts& counts);

// Writes <path>/meta.json.tmp, the database record of `name` listing `tables`, synced. Fails
// with "failed to write temp database meta: ...".
Status WriteDatabaseMetaTemporary(const std::string& path, const std::string& name,
                                  std::vector<std::string> tables);

// Moves <path>/meta.json.tmp into place (nothing when it is not there) and syncs the directory.
// Fails with "failed to rename temp → database meta.json: ...".
Status MoveDatabaseMetaTemporary(const std::string& path);

// Logs INFO "Database saved successfully" as SaveDatabase does.
void LogDatabaseSaved(const std::string& name, const std::string& path, std::size_t table_count);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_WRITER_H_
