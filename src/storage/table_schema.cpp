/*
 * Finds columns by scanning in schema order; the returned pointers lead into `columns`, so they
 * dangle once that vector reallocates or is destroyed.
 */
#include "storage/table_schema.h"

namespace kelvane::storage {

const Column* TableSchema::GetPrimaryKeyColumn() const {
  for (const Column& column : columns) {
    if (column.primary_key) return &column;
  }
  return nullptr;
}

const Column* TableSchema::GetAutoIncrementColumn() const {
  for (const Column& column : columns) {
    // A column flagged auto_increment but outside the primary key is passed over.
    if (column.auto_increment && column.primary_key) return &column;
  }
  return nullptr;
}

const Column* TableSchema::FindColumn(std::string_view name) const {
  for (const Column& column : columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

}  // namespace kelvane::storage
