#include "query/bound_name.h"

#include <algorithm>

namespace kelvane::query {

bool KeyHasColumnSuffix(std::string_view key, std::string_view column) {
  if (key == column) return true;
  return key.size() > column.size() && key.ends_with(column) &&
         key[key.size() - column.size() - 1] == '.';
}

const value::Cell BoundName::kNull = value::Cell::Null();

BoundName TableNames::Lookup(std::string_view key) const {
  BoundName name;
  if (const std::optional<std::size_t> slot = table_.FindSlot(key)) {
    name.Add(SlotRef{0, static_cast<std::uint32_t>(*slot), table_.is_extra_slot(*slot)});
  }
  return name;
}

JoinedNames::JoinedNames(const storage::Table& left, const storage::Table& right) {
  const storage::Table* sides[2] = {&left, &right};
  for (std::uint32_t side = 0; side < 2; ++side) {
    const storage::Table& table = *sides[side];
    for (std::size_t slot = 0; slot < table.slot_count(); ++slot) {
      entries_.push_back(Entry{table.name() + "." + table.slot_name(slot),
                               SlotRef{side, static_cast<std::uint32_t>(slot),
                                       table.is_extra_slot(slot)}});
    }
  }
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.ref.side > b.ref.side;
  });
}

BoundName JoinedNames::Lookup(std::string_view key) const {
  BoundName name;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  for (; it != entries_.end() && it->key == key; ++it) name.Add(it->ref);
  return name;
}

BoundName JoinedNames::Search(std::string_view column) const {
  BoundName name;
  for (const Entry& entry : entries_) {
    if (KeyHasColumnSuffix(entry.key, column)) name.Add(entry.ref);
  }
  return name;
}

}  // namespace kelvane::query
