// Database: a loaded database, owning its tables and, when its changes are journalled, its
// durability (the journal and the checkpoints).
//
// The table map is filled by the loader and never changes afterwards, so it is read without a
// lock; each table guards its own data. `name` and `path` change only when a journalled database
// is renamed (under the registry's exclusive lock and the database's maintenance lock): threads
// that hold neither read the name through CurrentName.

#ifndef KELVANE_STORAGE_DATABASE_H_
#define KELVANE_STORAGE_DATABASE_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "storage/table.h"

namespace kelvane::storage {

class Durability;

struct Database {
  Database();
  // Stops the durability's threads before the tables go.
  ~Database();
  // Moves a database that is not journalled yet (its durability points back at it).
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::string name;  // from the database's meta.json
  std::string path;  // the database directory
  // Table name (from the table's own meta.json) -> table, in name order.
  std::map<std::string, std::unique_ptr<Table>, std::less<>> tables;
  // Where statements record their changes to this database's tables before making them; null
  // when nothing records them.
  ChangeSink* changes = nullptr;
  // The journal and its checkpoints; null under -sync off.
  std::unique_ptr<Durability> durability;

  // The table named exactly `table_name`, or nullptr.
  Table* FindTable(std::string_view table_name) const {
    auto it = tables.find(table_name);
    return it == tables.end() ? nullptr : it->second.get();
  }

  // The database's name as it is now; safe from any thread.
  std::string CurrentName() const {
    std::lock_guard lock(naming_mutex_);
    return name;
  }
  // Gives the database a new name and directory (a rename); the caller holds the registry's
  // exclusive lock and the maintenance lock.
  void SetNameAndPath(std::string new_name, std::string new_path) {
    std::lock_guard lock(naming_mutex_);
    name = std::move(new_name);
    path = std::move(new_path);
  }

 private:
  mutable std::mutex naming_mutex_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_DATABASE_H_
