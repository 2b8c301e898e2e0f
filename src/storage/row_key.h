// Hashing and comparing rows by the key in one column, through the column's cells, so that hash
// containers of row ids (unique indexes, join maps) hold four bytes per row and no copy of any
// value. A bare key cell can be looked up as it is (the functors are transparent).
//
// Keys are equal when of the same kind and value (the integer 5 and the float 5.0 differ). In
// the auto-increment column's unique index a float is keyed by its whole part, as an integer,
// since that is the number the sequence counts.

#ifndef KELVANE_STORAGE_ROW_KEY_H_
#define KELVANE_STORAGE_ROW_KEY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/cell_column.h"
#include "value/cell.h"

namespace kelvane::storage {

// The key of cell `v`: `v` itself, or with `truncate_floats` the integer part of a float.
value::Cell RowKeyOf(const value::Cell& v, bool truncate_floats);

struct RowKeyHash {
  using is_transparent = void;
  const CellColumn* cells;  // the column; must outlive the container
  bool truncate_floats = false;
  std::size_t operator()(RowId id) const;
  std::size_t operator()(const value::Cell& key) const { return value::HashKey(key); }
};

struct RowKeyEqual {
  using is_transparent = void;
  const CellColumn* cells;
  bool truncate_floats = false;
  bool operator()(RowId a, RowId b) const;
  bool operator()(RowId a, const value::Cell& key) const;
  bool operator()(const value::Cell& key, RowId a) const { return (*this)(a, key); }
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_ROW_KEY_H_
