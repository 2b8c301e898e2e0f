#include "query/join_map.h"

namespace kelvane::query {

JoinMap::JoinMap(const storage::Table& table, std::size_t slot, const storage::Index* index,
                 const storage::NonUniqueIndex* created)
    : index_(index),
      created_(index == nullptr ? created : nullptr),
      heads_(0, storage::RowKeyHash{&table.ColumnUnsafe(slot)},
             storage::RowKeyEqual{&table.ColumnUnsafe(slot)}) {
  if (index_ != nullptr || created_ != nullptr) return;
  next_.assign(table.RowIdLimitUnsafe(), kEnd);
  // Walking down and putting each row in front of its key's chain leaves every chain ascending.
  const storage::CellColumn& cells = table.ColumnUnsafe(slot);
  for (storage::RowId id = table.RowIdLimitUnsafe(); id-- > 0;) {
    if (!table.IsLiveUnsafe(id) || cells[id].is_absent()) continue;
    auto [it, inserted] = heads_.try_emplace(id, id);
    if (!inserted) {
      next_[id] = it->second;
      it->second = id;
    }
  }
}

}  // namespace kelvane::query
