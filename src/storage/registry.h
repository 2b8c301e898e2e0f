// Registry: the process's one catalogue of databases loaded into memory.
//
// Thread-safe (provides internal synchronization). Get, Create, Drop and Rename hold the
// registry's lock exclusively for their whole run (loading, index building and the save before a
// rename included); SaveAll holds it shared; List takes none. The registry's lock is always taken
// before any table lock.
//
// Loaded databases are shared: every engine that selects a database holds the same object.
//
// Durability (DurabilityOptions): under -sync off a database's changes reach its files only
// through the saves (SaveAll, and the save before a rename), and an engine keeps a database after
// a drop or rename removes it from the registry (its changes are then no longer saved). Under
// normal and full every change is journalled (see Durability): a database is loaded with its
// journal replayed (recovery.h); a rename keeps the same object loaded under the new name, so
// that every engine holding it goes on with it, journalled and saved under that name; after a
// drop, changes through an engine that still holds the database fail with "database '<name>' has
// been dropped". A database found with a journal under off has it folded into its files when
// loaded.
//
// One folder, one owner: loading a database takes an exclusive lock on its directory (see
// DirectoryLock), which the process keeps across a rename and releases when it drops the database
// or ends. A database that another process holds cannot be loaded, dropped or renamed here; each
// fails with "database is in use by another process" and changes nothing.

#ifndef KELVANE_STORAGE_REGISTRY_H_
#define KELVANE_STORAGE_REGISTRY_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "storage/database.h"
#include "storage/directory_lock.h"
#include "storage/durability_options.h"
#include "storage/rw_lock.h"

namespace kelvane::storage {

class Registry {
 public:
  // A registry of the databases under `base_path`, journalled as `durability` says (the
  // default: off).
  explicit Registry(std::string base_path, DurabilityOptions durability = {});

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The database loaded under `name`, loading it and building its indexes on first use. A
  // failed load leaves nothing behind, so the next Get tries again. Fails with "database is in
  // use by another process" when another process holds it; a load that runs out of memory fails
  // with "load <path>: cannot allocate memory".
  Expected<std::shared_ptr<Database>> Get(const std::string& name) ABSL_LOCKS_EXCLUDED(mutex_);

  // Creates the database directory; the new database is not loaded.
  Status Create(const std::string& name) ABSL_LOCKS_EXCLUDED(mutex_);

  // Forgets the loaded database (even when the directory then fails to go) and removes its
  // directory, then releases its lock.
  Status Drop(const std::string& name) ABSL_LOCKS_EXCLUDED(mutex_);

  // Saves the loaded database (if loaded) and forgets it, then moves its directory; a lock held on
  // it moves along.
  Status Rename(const std::string& old_name, const std::string& new_name)
      ABSL_LOCKS_EXCLUDED(mutex_);

  // Saves every loaded database; failures are logged and do not stop the others. Returns whether
  // every one was saved. A journalled database is closed by its last save: later changes to it
  // fail with "database '<name>' has been closed", and its journal files are gone once saved.
  bool SaveAll() ABSL_LOCKS_EXCLUDED(mutex_);

  // The names of the databases on disk, sorted.
  Expected<std::vector<std::string>> List() const;

  const std::string& base_path() const { return base_path_; }

 private:
  // The lock this process holds on the directory of database `name`, or nullptr. A lock whose
  // directory is no longer found under that name (removed or moved by hand) is released.
  DirectoryLock* HeldLock(const std::string& name) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // For a drop or rename of `name`: fails when another process holds the database. Otherwise the
  // lock that guards the operation, if it had to be taken here (the caller releases it after).
  Expected<std::optional<DirectoryLock>> LockForChange(const std::string& name)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  RwLock mutex_;
  std::map<std::string, std::shared_ptr<Database>> loaded_ ABSL_GUARDED_BY(mutex_);
  // The directory locks this process holds, by database name: taken when a database is loaded,
  // moved along by a rename, released by a drop.
  std::map<std::string, DirectoryLock> locks_ ABSL_GUARDED_BY(mutex_);
  const std::string base_path_;
  const DurabilityOptions durability_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_REGISTRY_H_
