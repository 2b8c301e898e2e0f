// JoinMap: the right table's rows by join key, for one hash join.
//
// When the right column has a unique index the map is that index, used read-only; otherwise it
// is built for the join: a hash set of the first row of each key (hashed through the column's
// cells) and, per row, the next row holding the same key, so that rows come out in ascending
// id order at four bytes a row. Keys match when of the same kind and equal, looked up as given
// (see row_key.h). The right table's lock must be held while the map lives.

#ifndef KELVANE_QUERY_JOIN_MAP_H_
#define KELVANE_QUERY_JOIN_MAP_H_

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "storage/row_key.h"
#include "storage/table.h"
#include "value/cell.h"

namespace kelvane::query {

class JoinMap {
 public:
  // The map over `slot` of `table`, reusing `index` (the slot's unique index, or null) or else
  // `created` (an index CREATE INDEX made over the slot, or null).
  JoinMap(const storage::Table& table, std::size_t slot, const storage::Index* index,
          const storage::NonUniqueIndex* created = nullptr)
      ABSL_SHARED_LOCKS_REQUIRED(table.mutex());

  JoinMap(const JoinMap&) = delete;
  JoinMap& operator=(const JoinMap&) = delete;

  bool reused() const { return index_ != nullptr || created_ != nullptr; }

  // The number of rows of the table whose key equals `key`.
  std::size_t CountMatches(const value::Cell& key) const {
    if (index_ != nullptr) return index_->keys.Find(key).has_value() ? 1 : 0;
    if (created_ != nullptr) return created_->CountMatches(key);
    std::size_t count = 0;
    ForEachMatch(key, [&](storage::RowId) { ++count; });
    return count;
  }

  // Calls f(id) for every row of the table whose key equals `key`, in ascending id order.
  template <typename F>
  void ForEachMatch(const value::Cell& key, F&& f) const {
    if (index_ != nullptr) {
      if (const std::optional<storage::RowId> id = index_->keys.Find(key)) f(*id);
      return;
    }
    if (created_ != nullptr) {
      // The index chains a key's rows in no order; joins visit them ascending.
      std::vector<storage::RowId> ids;
      created_->ForEachMatch(key, [&](storage::RowId id) { ids.push_back(id); });
      std::sort(ids.begin(), ids.end());
      for (const storage::RowId id : ids) f(id);
      return;
    }
    auto it = heads_.find(key);
    if (it == heads_.end()) return;
    for (storage::RowId id = it->second; id != kEnd; id = next_[id]) f(id);
  }

 private:
  static constexpr storage::RowId kEnd = std::numeric_limits<storage::RowId>::max();

  const storage::Index* index_ = nullptr;
  const storage::NonUniqueIndex* created_ = nullptr;
  // A row holding each key -> the first row holding it.
  absl::flat_hash_map<storage::RowId, storage::RowId, storage::RowKeyHash, storage::RowKeyEqual>
      heads_;
  std::vector<storage::RowId> next_;  // by row id: the next row with the same key, or kEnd
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_JOIN_MAP_H_
