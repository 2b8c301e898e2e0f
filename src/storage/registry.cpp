#include "storage/registry.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "base/file_io.h"
#include "log/logger.h"
#include "storage/directories.h"
#include "storage/index_builder.h"
#include "storage/loader.h"
#include "storage/writer.h"

namespace kelvane::storage {

Registry::Registry(std::string base_path) : base_path_(std::move(base_path)) {}

Expected<std::shared_ptr<Database>> Registry::Get(const std::string& name) {
  // Exclusive even for a database already loaded: a USE waits for any load, drop or rename in
  // progress, and two first uses load the database once.
  std::unique_lock lock(mutex_);
  if (auto it = loaded_.find(name); it != loaded_.end()) return it->second;

  const std::string path = JoinPath(base_path_, name);
  // A database too large for memory fails this USE alone; everything built for it is released on
  // the way out, and the databases already loaded, with their unsaved changes, live on.
  try {
    Expected<OwnedDatabase> owned = LoadDatabaseOwned(path, HeldLock(name) != nullptr);
    if (!owned) return Fail(std::move(owned.error()));
    if (Status indexed = BuildDatabaseIndexes(*owned->database); !indexed) {
      return Fail(std::move(indexed.error()).Wrap("failed to build indexes: "));
    }
    std::shared_ptr<Database> shared = std::move(owned->database);
    loaded_.emplace(name, shared);
    if (owned->lock) locks_.insert_or_assign(name, std::move(*owned->lock));
    return shared;
  } catch (const std::bad_alloc&) {
    return Fail(SystemError("load", path, ENOMEM));
  }
}

Status Registry::Create(const std::string& name) {
  std::unique_lock lock(mutex_);
  if (loaded_.contains(name)) return Failf("database '{}' already exists (loaded)", name);
  return CreateDatabase(name, base_path_);
}

Status Registry::Drop(const std::string& name) {
  std::unique_lock lock(mutex_);
  // Forgotten before the disk is touched: even when removal fails, the copy in memory must not
  // be written back at shutdown. (A copy loaded here whose directory another process now holds
  // is forgotten too, for the same reason.)
  loaded_.erase(name);
  Expected<std::optional<DirectoryLock>> trial = LockForChange(name);
  if (!trial) return Fail(std::move(trial.error()));
  Status dropped = DropDatabase(name, base_path_);
  // Released once the directory is gone, so that no other process loads it in between.
  locks_.erase(name);
  return dropped;
}

Status Registry::Rename(const std::string& old_name, const std::string& new_name) {
  std::unique_lock lock(mutex_);
  Expected<std::optional<DirectoryLock>> trial = LockForChange(old_name);
  if (!trial) return Fail(std::move(trial.error()));
  if (auto it = loaded_.find(old_name); it != loaded_.end()) {
    // The changes made in memory reach the moved directory only through this save.
    if (Status saved = SaveDatabase(it->second.get()); !saved) {
      return Fail(std::move(saved.error()).Wrap("failed to save database before rename: "));
    }
    loaded_.erase(it);
  }
  Status renamed = RenameDatabase(old_name, new_name, base_path_);
  // The lock stays with the directory, wherever the rename left it: the next Get of the new name
  // loads under it, and no other process can take the database in between.
  if (auto held = locks_.find(old_name);
      held != locks_.end() && held->second.Guards(JoinPath(base_path_, new_name))) {
    DirectoryLock moved = std::move(held->second);
    locks_.erase(held);
    locks_.insert_or_assign(new_name, std::move(moved));
  }
  return renamed;
}

bool Registry::SaveAll() {
  std::shared_lock lock(mutex_);
  bool all_saved = true;
  for (const auto& [name, database] : loaded_) {
    if (Status saved = SaveDatabase(database.get()); !saved) {
      log::Error("failed to save database", {{"name", database->name}, {"error", saved.error()}});
      all_saved = false;
    }
  }
  return all_saved;
}

Expected<std::vector<std::string>> Registry::List() const { return ListDatabases(base_path_); }

DirectoryLock* Registry::HeldLock(const std::string& name) {
  auto it = locks_.find(name);
  if (it == locks_.end()) return nullptr;
  if (it->second.Guards(JoinPath(base_path_, name))) return &it->second;
  locks_.erase(it);
  return nullptr;
}

Expected<std::optional<DirectoryLock>> Registry::LockForChange(const std::string& name) {
  if (HeldLock(name) != nullptr) return std::nullopt;
  Expected<DirectoryLock> acquired = DirectoryLock::Acquire(JoinPath(base_path_, name));
  if (acquired) return std::optional<DirectoryLock>(std::move(*acquired));
  if (IsDirectoryInUse(acquired.error())) return Fail(std::move(acquired.error()));
  // Nothing there to lock (or not a directory): the operation reports that itself.
  return std::nullopt;
}

}  // namespace kelvane::storage
