// TableSchema: a table's name and its columns in the order of its meta.json (the column order of
// SELECT *). Immutable once the table is loaded; safe to read from any thread.

#ifndef KELVANE_STORAGE_TABLE_SCHEMA_H_
#define KELVANE_STORAGE_TABLE_SCHEMA_H_

#include <string>
#include <string_view>
#include <vector>

#include "storage/column.h"

namespace kelvane::storage {

struct TableSchema {
  std::string table_name;
  std::vector<Column> columns;

  // The first primary-key column in schema order, or nullptr.
  const Column* GetPrimaryKeyColumn() const;

  // The auto-increment column: the first column with both auto_increment and primary_key, or
  // nullptr.
  const Column* GetAutoIncrementColumn() const;

  // The first column whose name equals `name` exactly, or nullptr.
  const Column* FindColumn(std::string_view name) const;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_TABLE_SCHEMA_H_
