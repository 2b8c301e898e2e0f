#include "storage/registry.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "log/logger.h"
#include "storage/directories.h"
#include "base/file_io.h"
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
    Expected<std::unique_ptr<Database>> database = LoadDatabase(path);
    if (!database) return Fail(std::move(database.error()));
    if (Status indexed = BuildDatabaseIndexes(**database); !indexed) {
      return Fail(std::move(indexed.error()).Wrap("failed to build indexes: "));
    }
    std::shared_ptr<Database> shared = std::move(*database);
    loaded_.emplace(name, shared);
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
  // be written back at shutdown.
  loaded_.erase(name);
  return DropDatabase(name, base_path_);
}

Status Registry::Rename(const std::string& old_name, const std::string& new_name) {
  std::unique_lock lock(mutex_);
  if (auto it = loaded_.find(old_name); it != loaded_.end()) {
    // The changes made in memory reach the moved directory only through this save.
    if (Status saved = SaveDatabase(it->second.get()); !saved) {
      return Fail(std::move(saved.error()).Wrap("failed to save database before rename: "));
    }
    loaded_.erase(it);
  }
  return RenameDatabase(old_name, new_name, base_path_);
}

void Registry::SaveAll() {
  std::shared_lock lock(mutex_);
  for (const auto& [name, database] : loaded_) {
    if (Status saved = SaveDatabase(database.get()); !saved) {
      log::Error("failed to save database", {{"name", database->name}, {"error", saved.error()}});
    }
  }
}

Expected<std::vector<std::string>> Registry::List() const { return ListDatabases(base_path_); }

}  // namespace kelvane::storage
