#include "storage/registry.h"

#include <fmt/format.h>

#include <cerrno>
#include <new>
#include <utility>

#include "base/file_io.h"
#include "log/logger.h"
#include "storage/checkpoint.h"
#include "storage/directories.h"
#include "storage/durability.h"
#include "storage/index_builder.h"
#include "storage/journal.h"
#include "storage/loader.h"
#include "storage/recovery.h"
#include "storage/writer.h"

namespace kelvane::storage {

Registry::Registry(std::string base_path, DurabilityOptions durability)
    : base_path_(std::move(base_path)), durability_(durability) {}

namespace {

// Folds the journal that recovery found into the files of `database`, which is not journalled
// (sync off): a final checkpoint on a closed journal removes it, so that no later start replays
// it over files that already hold it.
Status FoldJournal(Database& database, RecoveredDatabase& recovered) {
  Journal folding(&database, SyncMode::kFull, kDefaultJournalMaxBytes, recovered.position, {});
  folding.Close(fmt::format("database '{}' keeps no journal", database.name));
  CheckpointSettings settings;
  settings.final = true;
  return RunCheckpoint(database, folding, &recovered.marker, settings);
}

}  // namespace

Expected<std::shared_ptr<Database>> Registry::Get(const std::string& name) {
  // Exclusive even for a database already loaded: a USE waits for any load, drop or rename in
  // progress, and two first uses load the database once.
  WriterLock lock(mutex_);
  if (auto it = loaded_.find(name); it != loaded_.end()) return it->second;

  const std::string path = JoinPath(base_path_, name);
  // A database too large for memory fails this USE alone; everything built for it is released on
  // the way out, and the databases already loaded, with their unsaved changes, live on.
  try {
    Expected<RecoveredDatabase> recovered =
        LoadWithJournal(path, HeldLock(name) != nullptr, RecoveryMode::kRepair);
    if (!recovered) return Fail(std::move(recovered.error()));
    OwnedDatabase& owned = recovered->owned;
    if (durability_.sync != SyncMode::kOff) {
      owned.database->durability = std::make_unique<Durability>(
          owned.database.get(), durability_, recovered->position, recovered->marker);
    } else if (recovered->had_journal) {
      if (Status folded = FoldJournal(*owned.database, *recovered); !folded) {
        return Fail(std::move(folded.error()).Wrap("failed to fold the journal into the files: "));
      }
    }
    std::shared_ptr<Database> shared = std::move(owned.database);
    loaded_.emplace(name, shared);
    if (owned.lock) locks_.insert_or_assign(name, std::move(*owned.lock));
    return shared;
  } catch (const std::bad_alloc&) {
    return Fail(SystemError("load", path, ENOMEM));
  }
}

Status Registry::Create(const std::string& name) {
  WriterLock lock(mutex_);
  if (loaded_.contains(name)) return Failf("database '{}' already exists (loaded)", name);
  return CreateDatabase(name, base_path_);
}

Status Registry::Drop(const std::string& name) {
  WriterLock lock(mutex_);
  // Forgotten before the disk is touched: even when removal fails, the copy in memory must not
  // be written back at shutdown. (A copy loaded here whose directory another process now holds
  // is forgotten too, for the same reason.) A journalled copy refuses changes from now on.
  if (auto it = loaded_.find(name); it != loaded_.end() && it->second->durability != nullptr) {
    it->second->durability->Dropped(name);
  }
  loaded_.erase(name);
  Expected<std::optional<DirectoryLock>> trial = LockForChange(name);
  if (!trial) return Fail(std::move(trial.error()));
  Status dropped = DropDatabase(name, base_path_);
  // Released once the directory is gone, so that no other process loads it in between.
  locks_.erase(name);
  return dropped;
}

Status Registry::Rename(const std::string& old_name, const std::string& new_name) {
  WriterLock lock(mutex_);
  Expected<std::optional<DirectoryLock>> trial = LockForChange(old_name);
  if (!trial) return Fail(std::move(trial.error()));
  std::shared_ptr<Database> journalled;
  if (auto it = loaded_.find(old_name); it != loaded_.end()) {
    // The changes made in memory reach the moved directory only through this save.
    Status saved = it->second->durability != nullptr ? it->second->durability->Checkpoint()
                                                     : SaveDatabase(it->second.get());
    if (!saved) {
      return Fail(std::move(saved.error()).Wrap("failed to save database before rename: "));
    }
    if (it->second->durability != nullptr) {
      journalled = it->second;
    } else {
      loaded_.erase(it);
    }
  }
  const std::string new_path = JoinPath(base_path_, new_name);
  Status renamed = Ok();
  if (journalled != nullptr) {
    // The same object goes on under the new name, its journal with it.
    renamed = journalled->durability->Move(new_name, new_path, [&](bool* moved) {
      Status result = RenameDatabase(old_name, new_name, base_path_);
      *moved = !PathExists(JoinPath(base_path_, old_name)) && PathExists(new_path);
      return result;
    });
    if (journalled->path == new_path) {
      loaded_.erase(old_name);
      loaded_.insert_or_assign(new_name, journalled);
    }
  } else {
    renamed = RenameDatabase(old_name, new_name, base_path_);
  }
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
  ReaderLock lock(mutex_);
  bool all_saved = true;
  for (const auto& [name, database] : loaded_) {
    Status saved = database->durability != nullptr ? database->durability->Close()
                                                   : SaveDatabase(database.get());
    if (!saved) {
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
