// Database: a loaded database, owning its tables.
//
// The table map is filled by the loader and never changes afterwards, so it is read without a
// lock; each table guards its own data.

#ifndef KELVANE_STORAGE_DATABASE_H_
#define KELVANE_STORAGE_DATABASE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "storage/table.h"

namespace kelvane::storage {

struct Database {
  std::string name;  // from the database's meta.json
  std::string path;  // the database directory
  // Table name (from the table's own meta.json) -> table, in name order.
  std::map<std::string, std::unique_ptr<Table>, std::less<>> tables;
  // Where statements record their changes to this database's tables before making them; null
  // when nothing records them.
  ChangeSink* changes = nullptr;

  // The table named exactly `table_name`, or nullptr.
  Table* FindTable(std::string_view table_name) const {
    auto it = tables.find(table_name);
    return it == tables.end() ? nullptr : it->second.get();
  }
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_DATABASE_H_
