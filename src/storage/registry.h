// Registry: the process's one catalogue of databases loaded into memory.
//
// Thread-safe (provides internal synchronization). Get, Create, Drop and Rename hold the
// registry's lock exclusively for their whole run (loading, index building and the save before a
// rename included); SaveAll holds it shared; List takes none. The registry's lock is always taken
// before any table lock.
//
// Loaded databases are shared: every engine that selects a database holds the same object, and
// keeps it after a drop or rename removes it from the registry (its changes are then no longer
// saved).

#ifndef KELVANE_STORAGE_REGISTRY_H_
#define KELVANE_STORAGE_REGISTRY_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "storage/database.h"
#include "storage/rw_lock.h"

namespace kelvane::storage {

class Registry {
 public:
  explicit Registry(std::string base_path);

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The database loaded under `name`, loading it and building its indexes on first use. A
  // failed load leaves nothing behind, so the next Get tries again. A load that runs out of
  // memory fails with "load <path>: cannot allocate memory".
  Expected<std::shared_ptr<Database>> Get(const std::string& name);

  // Creates the database directory; the new database is not loaded.
  Status Create(const std::string& name);

  // Forgets the loaded database (even when the directory then fails to go) and removes its
  // directory.
  Status Drop(const std::string& name);

  // Saves the loaded database (if loaded) and forgets it, then moves its directory.
  Status Rename(const std::string& old_name, const std::string& new_name);

  // Saves every loaded database; failures are logged and do not stop the others.
  void SaveAll();

  // The names of the databases on disk, sorted.
  Expected<std::vector<std::string>> List() const;

  const std::string& base_path() const { return base_path_; }

 private:
  RwLock mutex_;
  std::map<std::string, std::shared_ptr<Database>> loaded_;
  const std::string base_path_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_REGISTRY_H_
