// Checkpoint: every table of a database saved through the atomic save, and the journal records
// that the saved files now hold left behind, in steps after any of which a crash recovers
// exactly (recovery.h):
//
//   1. The journal starts a new generation (Rotate): later records go to its file.
//   2. Each table in turn, under its read lock for as long as a snapshot takes (a pointer per
//      65,536 cells, see Table::SnapshotUnsafe): the number of the last record written, which the
//      table's files will hold, and the snapshot. Writers wait for that alone.
//   3. From the snapshots, every table's meta.json.tmp and data.json.tmp and the database's
//      meta.json.tmp, each written and synced; the journal is flushed.
//   4. Commit: checkpoint.json names the new generation and, per table, the last record its
//      files hold, and says the checkpoint is not complete. From here on, recovery moves the
//      temporary files that remain into place before it loads anything.
//   5. The temporary files are moved into place, table after table, then the database's.
//   6. checkpoint.json says the checkpoint is complete; the spent generations' files go.
// A crash before 4 leaves the old files, the old checkpoint.json and every journal file, all
// of which recovery reads as before (temporary files are ignored). A crash after 4 leaves a
// committed checkpoint, which recovery finishes. Either way a record is replayed onto a table
// only when the table's files do not hold it.
//
// The final checkpoint (the last save before the program ends) is run on a closed journal and
// then removes every journal file and checkpoint.json, leaving the files a save always left.
//
// Not thread-safe: one checkpoint of a database at a time (the caller's maintenance lock); it
// runs beside statements, taking each table's read lock briefly.

#ifndef KELVANE_STORAGE_CHECKPOINT_H_
#define KELVANE_STORAGE_CHECKPOINT_H_

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "storage/checkpoint_marker.h"
#include "storage/database.h"
#include "storage/journal.h"

namespace kelvane::storage {

// The moments between the steps above, for the fault tests that stop a checkpoint there.
enum class CheckpointStep : std::uint8_t {
  kRotated,       // after 1
  kWritten,       // after 3
  kCommitted,     // after 4
  kTableMoved,    // in 5, after each table's files
  kMoved,         // after 5
  kCompleted,     // after checkpoint.json says complete
  kSpentRemoved,  // after the spent journal files went
};

struct CheckpointSettings {
  // The last save: remove every journal file and checkpoint.json at the end. The journal must
  // be closed first.
  bool final = false;
  // Called at each step; a fault test ends the process there.
  std::function<void(CheckpointStep)> step_hook;
};

// Runs a checkpoint of `database` whose journal is `journal` and whose last checkpoint record is
// `*marker` (updated as the checkpoint goes). A committed checkpoint left unfinished by an
// earlier failure is finished first. Logs "Table saved successfully" for every table and
// "Database saved successfully", as a save does. Fails with the save's errors ("failed to save
// table <name>: ...", also logged at ERROR as "failed to save table during database save",
// "failed to write temp database meta: ...", "failed to rename temp → ..."), "write checkpoint
// record: ..." or the journal's "journal flush failed: ..."; a failure leaves what recovery
// reads as before, or a committed checkpoint that the next one (or recovery) finishes.
Status RunCheckpoint(Database& database, Journal& journal, CheckpointMarker* marker,
                     const CheckpointSettings& settings);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_CHECKPOINT_H_
