// Database: a loaded database and its catalogue of tables.
//
// Tables come and go while the database is in use (CREATE TABLE, DROP TABLE, ALTER TABLE ...
// RENAME TO), so the catalogue has a lock of its own and hands tables out as shared pointers: a
// statement that found a table keeps it alive, and keeps working on it, even if the table is
// dropped or renamed meanwhile.
//
// Thread-safe (provides internal synchronization): the catalogue's members take its lock, which
// is held only while the map is read or changed and never while any other lock is taken or
// waited for; each table guards its own data.
//
// A journalled database also owns its durability (the journal and the checkpoints). `name` and
// `path` change only when a journalled database is renamed (under the registry's exclusive lock
// and the database's maintenance lock): threads that hold neither read the name through
// CurrentName. (No one lock guards them, so they carry no thread-safety annotation.)

#ifndef KELVANE_STORAGE_DATABASE_H_
#define KELVANE_STORAGE_DATABASE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/shared_mutex.h"
#include "storage/table.h"

namespace kelvane::storage {

class Durability;

class Database {
 public:
  Database();
  // Stops the durability's threads before the tables go.
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::string name;  // from the database's meta.json
  std::string path;  // the database directory
  // Where statements record their changes to this database's tables before making them; null
  // when nothing records them.
  ChangeSink* changes = nullptr;
  // The journal and its checkpoints; null under -sync off.
  std::unique_ptr<Durability> durability;

  // The table named exactly `table_name`, or null.
  std::shared_ptr<Table> FindTable(std::string_view table_name) const
      ABSL_LOCKS_EXCLUDED(catalog_mutex_) {
    ReaderLock lock(catalog_mutex_);
    auto it = tables_.find(table_name);
    return it == tables_.end() ? nullptr : it->second;
  }

  // The database's name as it is now; safe from any thread.
  std::string CurrentName() const ABSL_LOCKS_EXCLUDED(naming_mutex_) {
    MutexLock lock(naming_mutex_);
    return name;
  }
  // The database's directory as it is now; safe from any thread.
  std::string CurrentPath() const ABSL_LOCKS_EXCLUDED(naming_mutex_) {
    MutexLock lock(naming_mutex_);
    return path;
  }
  // Gives the database a new name and directory (a rename); the caller holds the registry's
  // exclusive lock and the maintenance lock.
  void SetNameAndPath(std::string new_name, std::string new_path)
      ABSL_LOCKS_EXCLUDED(naming_mutex_) {
    MutexLock lock(naming_mutex_);
    name = std::move(new_name);
    path = std::move(new_path);
  }

  // Every table, in name order.
  std::vector<std::shared_ptr<Table>> Tables() const ABSL_LOCKS_EXCLUDED(catalog_mutex_) {
    ReaderLock lock(catalog_mutex_);
    std::vector<std::shared_ptr<Table>> tables;
    tables.reserve(tables_.size());
    for (const auto& [table_name, table] : tables_) tables.push_back(table);
    return tables;
  }

  // The names of the tables, in order.
  std::vector<std::string> TableNames() const ABSL_LOCKS_EXCLUDED(catalog_mutex_) {
    ReaderLock lock(catalog_mutex_);
    std::vector<std::string> names;
    names.reserve(tables_.size());
    for (const auto& [table_name, table] : tables_) names.push_back(table_name);
    return names;
  }

  // A number that changes whenever a table is added, replaced or removed, and that no other
  // state of any database of this process has had: what was planned against the tables at one
  // version still fits them while the version is the same.
  std::uint64_t catalog_version() const {
    return catalog_version_.load(std::memory_order_acquire);
  }

  std::size_t TableCount() const ABSL_LOCKS_EXCLUDED(catalog_mutex_) {
    ReaderLock lock(catalog_mutex_);
    return tables_.size();
  }

  // Adds `table` under its own name, replacing a table of that name.
  void PutTable(std::shared_ptr<Table> table) ABSL_LOCKS_EXCLUDED(catalog_mutex_) {
    WriterLock lock(catalog_mutex_);
    std::string table_name = table->name();
    tables_.insert_or_assign(std::move(table_name), std::move(table));
    catalog_version_.store(NextCatalogVersion(), std::memory_order_release);
  }

  // Adds `table` under its own name unless a table of that name exists; returns whether it did.
  bool AddTable(std::shared_ptr<Table> table) ABSL_LOCKS_EXCLUDED(catalog_mutex_) {
    WriterLock lock(catalog_mutex_);
    std::string table_name = table->name();
    if (!tables_.try_emplace(std::move(table_name), std::move(table)).second) return false;
    catalog_version_.store(NextCatalogVersion(), std::memory_order_release);
    return true;
  }

  // Takes the table named `table_name` out of the catalogue and returns it (null when there is
  // none). Statements already holding it go on with it.
  std::shared_ptr<Table> RemoveTable(std::string_view table_name)
      ABSL_LOCKS_EXCLUDED(catalog_mutex_) {
    WriterLock lock(catalog_mutex_);
    auto it = tables_.find(table_name);
    if (it == tables_.end()) return nullptr;
    std::shared_ptr<Table> removed = std::move(it->second);
    tables_.erase(it);
    catalog_version_.store(NextCatalogVersion(), std::memory_order_release);
    return removed;
  }

  // Held by a table statement for its whole run, so that table statements on one database take
  // effect one at a time, in memory and on disk. Taken before any table's lock.
  Mutex& table_statements_mutex() ABSL_LOCK_RETURNED(table_statements_mutex_) {
    return table_statements_mutex_;
  }

 private:
  // A version no database of this process has had yet.
  static std::uint64_t NextCatalogVersion();

  Mutex table_statements_mutex_;
  mutable Mutex naming_mutex_;
  mutable SharedMutex catalog_mutex_;
  // Table name (from the table's own meta.json) -> table, in name order.
  std::map<std::string, std::shared_ptr<Table>, std::less<>> tables_
      ABSL_GUARDED_BY(catalog_mutex_);
  // Changed under catalog_mutex_'s writer lock, with tables_; read without it.
  std::atomic<std::uint64_t> catalog_version_{NextCatalogVersion()};
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_DATABASE_H_
