// Row: a map from column name to value.
//
// Names are exact and case-sensitive. An absent key (a value not given) differs from a key
// present with a null value. Entries are kept in a flat vector sorted by key bytes: scans stay
// cache-friendly and iteration already yields the order in which rows are written to files.
//
// A Row is a plain value type with no internal synchronization; stored rows are shared as
// immutable objects (see storage/table.h), so concurrent readers never see one change.

#ifndef KELVANE_VALUE_ROW_H_
#define KELVANE_VALUE_ROW_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace kelvane::value {

class Row {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;

  Row() = default;
  // Builds a row from entries in any order; on duplicate keys the last one wins.
  Row(std::initializer_list<Entry> entries);

  // The value under `name`, or nullptr when the key is absent. Valid until the row changes.
  const Value* Get(std::string_view name) const;
  bool Contains(std::string_view name) const { return Get(name) != nullptr; }

  // Stores or replaces the value under `name`.
  void Set(std::string name, Value v);
  void Set(std::string_view name, Value v) { Set(std::string(name), std::move(v)); }
  void Set(const char* name, Value v) { Set(std::string(name), std::move(v)); }

  // Appends an entry whose key sorts after every key already present; the fast path for
  // building rows from sorted input. Falls back to Set when the order does not hold.
  void Append(std::string name, Value v);

  // Removes the key; returns whether it was present.
  bool Erase(std::string_view name);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void clear() { entries_.clear(); }

  // Entries in ascending key order.
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  friend bool operator==(const Row& a, const Row& b) = default;

 private:
  std::vector<Entry>::iterator LowerBound(std::string_view name);
  std::vector<Entry>::const_iterator LowerBound(std::string_view name) const;

  std::vector<Entry> entries_;
};

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_ROW_H_
