// Recovery: a database loaded with its journal, so that it holds every change that was written
// to the journal before the process ended, however it ended.
//
// In order: the directory's lock is taken; a checkpoint that a crash interrupted after it had
// committed (checkpoint.json says it is not complete) is finished by moving its remaining
// temporary files into place; the files are loaded; then the records of the journal files of the
// current generation and after are replayed in order, each onto its table unless the table's
// files already hold it (checkpoint_marker.h), through the table's own write functions; then the
// indexes are built. The journal ends at its first record that is torn (a crash cut it short) or
// damaged (its checksum does not match): that record and everything after it are left out.
//
// Runs before the database is shared, under the registry's exclusive lock (or in the dump).

#ifndef KELVANE_STORAGE_RECOVERY_H_
#define KELVANE_STORAGE_RECOVERY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "storage/checkpoint_marker.h"
#include "storage/database.h"
#include "storage/journal.h"
#include "storage/loader.h"

namespace kelvane::storage {

enum class RecoveryMode {
  // The registry's: finishes an interrupted checkpoint on disk, removes spent journal files and
  // cuts a torn or damaged tail, so that the journal can go on from its last whole record.
  kRepair,
  // The dump's: changes nothing on disk; an interrupted checkpoint's files are read where they
  // lie.
  kReadOnly,
};

// A database and what its recovery found.
struct RecoveredDatabase {
  OwnedDatabase owned;
  // The last checkpoint (an empty record when there was none).
  CheckpointMarker marker;
  // Whether journal files or a checkpoint record were found at all.
  bool had_journal = false;
  // The records replayed (records the files held already not counted).
  std::size_t replayed = 0;
  // Where the journal goes on.
  JournalPosition position;
};

// Loads database directory `db_path` with its journal as described above, under its directory
// lock (taken here unless `lock_held`), its indexes built (kRepair only: the dump reads rows
// alone). Fails with the loader's errors, "failed to
// build indexes: ...", or "journal <path>: ..." when a whole record cannot be applied (a record
// naming a table the database does not have, or a change its table refuses). Logs INFO "journal
// replayed" (name, records, duration_ms) when the directory had a journal, and WARN "journal
// tail dropped" (name, path, bytes) for a torn or damaged end.
Expected<RecoveredDatabase> LoadWithJournal(const std::string& db_path, bool lock_held,
                                            RecoveryMode mode);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_RECOVERY_H_
