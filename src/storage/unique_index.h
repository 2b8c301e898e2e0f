// UniqueIndex: a hash index over one column of a table, from key to the one row holding it.
//
// The index stores row ids only; keys are read from the column's cells (see row_key.h). An
// entry's key is its row's cell, so a cell must not change while its row is in the index:
// remove the row, change the cell, add the row back. Guarded by the owning table's lock.

#ifndef KELVANE_STORAGE_UNIQUE_INDEX_H_
#define KELVANE_STORAGE_UNIQUE_INDEX_H_

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "storage/row_key.h"
#include "value/cell.h"

namespace kelvane::storage {

class UniqueIndex {
 public:
  // An empty index over `cells`, a column that must outlive the index; the vector may grow. In
  // the auto-increment column (`auto_increment`) floats are keyed by their whole part.
  UniqueIndex(const CellColumn* cells, bool auto_increment)
      : ids_(0, RowKeyHash{cells, auto_increment}, RowKeyEqual{cells, auto_increment}) {}

  // Whether floats are keyed by their whole part (the auto-increment column's index).
  bool truncates_floats() const { return ids_.hash_function().truncate_floats; }

  // The key under which a row holding `v` is indexed.
  value::Cell KeyOf(const value::Cell& v) const {
    return RowKeyOf(v, ids_.hash_function().truncate_floats);
  }

  // The row whose key equals `key` (a key as KeyOf gives it), if any.
  std::optional<RowId> Find(const value::Cell& key) const {
    auto it = ids_.find(key);
    if (it == ids_.end()) return std::nullopt;
    return *it;
  }

  // Adds row `id`, whose cell must be present. When another row already holds the same key,
  // adds nothing and returns that row.
  std::optional<RowId> Add(RowId id) {
    auto [it, inserted] = ids_.insert(id);
    if (inserted) return std::nullopt;
    return *it;
  }

  // Starts loading the memory that adding or finding row `id` will touch; `id`'s cell must be
  // present. Lets a loop over many rows overlap their cache misses.
  void Prefetch(RowId id) const { ids_.prefetch(id); }

  // Removes row `id`, whose cell must still hold the value it was added with.
  void Remove(RowId id) { ids_.erase(id); }

  std::size_t size() const { return ids_.size(); }
  void Reserve(std::size_t n) { ids_.reserve(n); }
  void Clear() { ids_.clear(); }

  // Calls f(id) for every row in the index, in no particular order.
  template <typename F>
  void ForEach(F&& f) const {
    for (RowId id : ids_) f(id);
  }

  // The bytes the index holds beyond the index object itself: an id and a control byte a slot.
  std::size_t AllocatedBytes() const { return ids_.capacity() * (sizeof(RowId) + 1); }

 private:
  absl::flat_hash_set<RowId, RowKeyHash, RowKeyEqual> ids_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_UNIQUE_INDEX_H_
