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

#include "base/error.h"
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

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_WRITER_H_
