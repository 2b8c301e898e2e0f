/*
 * Keeps a row's entries in a vector sorted by name, with each name at most once. Every lookup and
 * change finds its place by binary search, and inserting or erasing shifts the entries after it.
 */
#include "value/row.h"

#include <algorithm>

namespace kelvane::value {

Row::Row(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through Set sorts the list, and for a repeated name the last value wins.
  for (const Entry& entry : entries) Set(entry.first, entry.second);
}

std::vector<Row::Entry>::iterator Row::LowerBound(std::string_view name) {
  return std::lower_bound(entries_.begin(), entries_.end(), name,
                          [](const Entry& e, std::string_view key) { return e.first < key; });
}

std::vector<Row::Entry>::const_iterator Row::LowerBound(std::string_view name) const {
  return std::lower_bound(entries_.begin(), entries_.end(), name,
                          [](const Entry& e, std::string_view key) { return e.first < key; });
}

const Value* Row::Get(std::string_view name) const {
  auto it = LowerBound(name);
  // The search gives the first name not less than the key, which may be the end or another name,
  // so both are checked.
  if (it == entries_.end() || it->first != name) return nullptr;
  return &it->second;
}

void Row::Set(std::string name, Value v) {
  auto it = LowerBound(name);
  if (it != entries_.end() && it->first == name) {
    it->second = std::move(v);
  } else {
    entries_.emplace(it, std::move(name), std::move(v));
  }
}

void Row::Append(std::string name, Value v) {
  // Names arriving in ascending order skip the search. After "a" and "c", "d" goes straight to the
  // end, while "b" or a second "c" goes through Set.
  if (entries_.empty() || entries_.back().first < name) {
    entries_.emplace_back(std::move(name), std::move(v));
  } else {
    Set(std::move(name), std::move(v));
  }
}

bool Row::Erase(std::string_view name) {
  auto it = LowerBound(name);
  if (it == entries_.end() || it->first != name) return false;
  entries_.erase(it);
  return true;
}

}  // namespace kelvane::value
