// NonUniqueIndex: a hash index over one column of a table, from key to every row holding it.
//
// Like UniqueIndex it stores row ids only and reads keys from the column's cells (see
// row_key.h): a map holds one row per distinct key, the key's head, with the number of rows
// holding the key, and those rows are chained to the head both ways through two arrays by row
// id, so that adding or removing a row costs the same however many rows share its key. A cell must
// not change while its row is in the index: remove the row, change the cell, add the row back.
// Guarded by the owning table's lock.

#ifndef KELVANE_STORAGE_NON_UNIQUE_INDEX_H_
#define KELVANE_STORAGE_NON_UNIQUE_INDEX_H_

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "storage/row_key.h"
#include "value/cell.h"

namespace kelvane::storage {

class NonUniqueIndex {
 public:
  // An empty index over `cells`, a column that must outlive the index; the vector may grow.
  explicit NonUniqueIndex(const CellColumn* cells)
      : heads_(0, RowKeyHash{cells, false}, RowKeyEqual{cells, false}) {}

  // Adds row `id`, whose cell must be present and which must not be in the index already.
  void Add(RowId id);

  // Removes row `id`, whose cell must still hold the value it was added with.
  void Remove(RowId id);

  // Calls f(id) for every row whose key equals `key` (keys as RowKeyOf gives them without
  // truncation: the integer 5 and the float 5.0 differ), in no particular order.
  template <typename F>
  void ForEachMatch(const value::Cell& key, F&& f) const {
    auto it = heads_.find(key);
    if (it == heads_.end()) return;
    for (RowId id = it->first; id != kEnd; id = next_[id]) f(id);
  }

  // The number of rows whose key equals `key`, without visiting them.
  std::size_t CountMatches(const value::Cell& key) const {
    auto it = heads_.find(key);
    return it == heads_.end() ? 0 : it->second;
  }

  // Distinct keys in the index.
  std::size_t key_count() const { return heads_.size(); }
  // Room for rows with ids below `row_limit`, `more` of them with keys new to the index, so that
  // adding them allocates nothing.
  void Reserve(std::size_t row_limit, std::size_t more);

  // The bytes the index holds beyond the index object itself.
  std::size_t AllocatedBytes() const {
    return heads_.capacity() * (sizeof(RowId) + sizeof(std::uint32_t) + 1) +
           (next_.capacity() + previous_.capacity()) * sizeof(RowId);
  }

 private:
  static constexpr RowId kEnd = std::numeric_limits<RowId>::max();

  // Head -> the number of rows with its key.
  absl::flat_hash_map<RowId, std::uint32_t, RowKeyHash, RowKeyEqual> heads_;
  // By row id: the next and the previous row with the same key, or kEnd.
  std::vector<RowId> next_;
  std::vector<RowId> previous_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_NON_UNIQUE_INDEX_H_
