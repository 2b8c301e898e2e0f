// Column: one column of a table's schema, as its meta.json describes it.

#ifndef KELVANE_STORAGE_COLUMN_H_
#define KELVANE_STORAGE_COLUMN_H_

#include <string>

#include "value/column_type.h"

namespace kelvane::storage {

struct Column {
  std::string name;        // matched exactly, letter case included
  value::ColumnType type;  // "INT", "FLOAT", ... or any other name found in the file
  bool primary_key = false;
  bool unique = false;
  bool not_null = false;
  // Takes effect only on the first column that is also a primary key.
  bool auto_increment = false;

  friend bool operator==(const Column&, const Column&) = default;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_COLUMN_H_
