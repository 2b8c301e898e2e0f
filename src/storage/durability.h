// Durability: what keeps a loaded database's changes when its sync mode is normal or full: its
// journal (the sink its statements write through), its checkpoints, and the end of both when the
// database is dropped or the program ends.
//
// A checkpoint runs on a thread of its own when the journal asks for one (it passed its size
// bound, or a flush failed and changes are refused until a checkpoint succeeds; after a failed
// checkpoint it tries again after a pause that doubles up to a minute), and as the save before
// a rename (Checkpoint) and the last save (Close).
//
// Thread-safe (provides internal synchronization). Lock order: the registry's lock, then the
// maintenance lock (one checkpoint, rename or close at a time), then table locks, then the
// journal's.

#ifndef KELVANE_STORAGE_DURABILITY_H_
#define KELVANE_STORAGE_DURABILITY_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "storage/checkpoint.h"
#include "storage/checkpoint_marker.h"
#include "storage/database.h"
#include "storage/durability_options.h"
#include "storage/journal.h"

namespace kelvane::storage {

class Durability {
 public:
  // Starts journalling `database`, loaded and recovered but not yet shared, from `position`;
  // `marker` is its last checkpoint record. `options.sync` is kNormal or kFull. Points
  // database->changes at the journal. `database` must outlive this object.
  Durability(Database* database, const DurabilityOptions& options, JournalPosition position,
             CheckpointMarker marker);
  // Stops the checkpoints (waiting for one in progress); saves nothing.
  ~Durability();

  Durability(const Durability&) = delete;
  Durability& operator=(const Durability&) = delete;

  // A checkpoint now (the save before a rename). Fails as RunCheckpoint does, or with the
  // reason the database takes no changes any more.
  Status Checkpoint() ABSL_LOCKS_EXCLUDED(maintenance_);

  // The last save: refuses every later change ("database '<name>' has been closed"), then runs
  // the final checkpoint, which removes the journal. On failure the journal stays for recovery.
  Status Close() ABSL_LOCKS_EXCLUDED(maintenance_);

  // The database was dropped as `name`: refuses every later change with "database '<name>' has
  // been dropped", and stops the checkpoints.
  void Dropped(const std::string& name) ABSL_LOCKS_EXCLUDED(maintenance_);

  // Renames the database's directory through `move`, which returns whether the directory moved
  // (it may have, even when it fails) and fails as the rename does; meanwhile no checkpoint runs
  // and no journal file is created. When the directory moved, the database, its tables and its
  // journal take `new_name` and `new_path`. Returns `move`'s result.
  Status Move(const std::string& new_name, const std::string& new_path,
              const std::function<Status(bool* moved)>& move) ABSL_LOCKS_EXCLUDED(maintenance_);

  Journal& journal() { return *journal_; }

  // Why the database takes no changes any more (dropped, or closed by the last save), or nullopt.
  std::optional<Error> Ended() const { return journal_->Closed(); }

  // Calls `hook` at each step of every later checkpoint, for the fault tests.
  void SetCheckpointHookForTesting(std::function<void(CheckpointStep)> hook)
      ABSL_LOCKS_EXCLUDED(maintenance_);

 private:
  // Asks the checkpoint thread for a checkpoint.
  void Ask() ABSL_LOCKS_EXCLUDED(ask_mutex_);
  void CheckpointWhenAsked(std::stop_token stop) ABSL_LOCKS_EXCLUDED(ask_mutex_);
  // Stops the checkpoint thread and waits for it.
  void StopCheckpoints();

  Database* const database_;

  Mutex maintenance_;
  // The last checkpoint record written.
  CheckpointMarker marker_ ABSL_GUARDED_BY(maintenance_);
  bool ended_ ABSL_GUARDED_BY(maintenance_) = false;  // dropped or closed
  std::function<void(CheckpointStep)> hook_ ABSL_GUARDED_BY(maintenance_);

  std::unique_ptr<Journal> journal_;

  Mutex ask_mutex_;
  std::condition_variable_any asked_changed_;
  bool asked_ ABSL_GUARDED_BY(ask_mutex_) = false;
  std::jthread checkpointer_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_DURABILITY_H_
