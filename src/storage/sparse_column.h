// SparseColumn: the cells of a key that only a few rows of a table hold, by row id.
//
// Keys that rows hold beyond their table's schema (only hand-edited files have them) are stored
// this way, so that a key held by one row of a million costs one entry, not a million absent
// cells. A value type without synchronization: the owning table's lock guards it.

#ifndef KELVANE_STORAGE_SPARSE_COLUMN_H_
#define KELVANE_STORAGE_SPARSE_COLUMN_H_

#include <absl/container/flat_hash_map.h>

#include <cstddef>

#include "storage/cell_column.h"
#include "value/cell.h"

namespace kelvane::storage {

class SparseColumn {
 public:
  // The cell of row `id`: absent for a row that does not hold the key. Valid until the column
  // next changes.
  const value::Cell& Get(RowId id) const {
    auto it = cells_.find(id);
    return it == cells_.end() ? kAbsent : it->second;
  }

  // Stores `cell` as row `id`'s value (an absent cell removes the entry).
  void Set(RowId id, value::Cell cell) {
    if (cell.is_absent()) {
      cells_.erase(id);
    } else {
      cells_.insert_or_assign(id, std::move(cell));
    }
  }

  void Erase(RowId id) { cells_.erase(id); }
  bool empty() const { return cells_.empty(); }
  std::size_t size() const { return cells_.size(); }

  // Calls f(id, cell) for every row holding the key, in no particular order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& [id, cell] : cells_) f(id, cell);
  }

  // The bytes held beyond the object itself (long texts not counted).
  std::size_t AllocatedBytes() const {
    return cells_.capacity() * (sizeof(RowId) + sizeof(value::Cell) + 1);
  }

 private:
  static inline const value::Cell kAbsent;

  absl::flat_hash_map<RowId, value::Cell> cells_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_SPARSE_COLUMN_H_
