/*
 * Resolves names to slots, leaving each result's sources in the order a read should try them. A
 * single table is asked directly, while a join gets a sorted index of qualified keys, built once
 * in the constructor, which Lookup searches by bisection and Search scans in full. SideOf works
 * from the table list alone.
 */
#include "query/bound_name.h"

#include <algorithm>

namespace kelvane::query {

namespace {

// Folds only the ASCII letters; other bytes must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const value::Cell BoundName::kNull = value::Cell::Null();

bool KeyHasColumnSuffix(std::string_view key, std::string_view column) {
  if (key == column) return true;
  // The dot check keeps "orders.paid" from matching "id", while "orders.id" matches. The strict
  // size test comes first so that the index of the dot cannot wrap below zero.
  return key.size() > column.size() && key.ends_with(column) &&
         key[key.size() - column.size() - 1] == '.';
}

Scope::Scope(std::vector<ScopeTable> tables) : tables_(std::move(tables)) {
  if (!joined()) return;
  for (std::uint32_t side = 0; side < tables_.size(); ++side) {
    const storage::Table& table = *tables_[side].table;
    for (std::size_t slot = 0; slot < table.slot_count(); ++slot) {
      entries_.push_back(
          Entry{tables_[side].qualifier + "." + table.slot_name(slot),
                SlotRef{side, static_cast<std::uint32_t>(slot), table.is_extra_slot(slot)}});
    }
  }
  // Lookup needs equal keys side by side, and their order becomes precedence: a table joined with
  // itself under one qualifier yields side 1's slot before side 0's.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.ref.side > b.ref.side;
  });
}

BoundName Scope::Lookup(std::string_view key) const {
  BoundName name;
  if (!joined()) {
    // Needs at least one table in the scope.
    const storage::Table& table = *tables_.front().table;
    if (const std::optional<std::size_t> slot = table.FindSlot(key)) {
      name.Add(SlotRef{0, static_cast<std::uint32_t>(*slot), table.is_extra_slot(*slot)});
    }
    return name;
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  for (; it != entries_.end() && it->key == key; ++it) name.Add(it->ref);
  return name;
}

// A suffix cannot use the sort order, so every entry is tested. Precedence here follows the key,
// not the side: "a.id" comes before "b.id" whichever table was joined first.
BoundName Scope::Search(std::string_view column) const {
  BoundName name;
  for (const Entry& entry : entries_) {
    if (KeyHasColumnSuffix(entry.key, column)) name.Add(entry.ref);
  }
  return name;
}

// Runs from the last side down, so a later side's alias match wins over an earlier side's exact
// qualifier.
int Scope::SideOf(std::string_view qualifier) const {
  for (std::size_t side = tables_.size(); side-- > 0;) {
    const ScopeTable& table = tables_[side];
    if (table.qualifier == qualifier) return static_cast<int>(side);
    if (!table.alias.empty() && EqualsIgnoringCase(table.alias, qualifier)) {
      return static_cast<int>(side);
    }
  }
  return -1;
}

}  // namespace kelvane::query
