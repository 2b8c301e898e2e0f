#include "storage/non_unique_index.h"

#include <algorithm>

namespace kelvane::storage {

void NonUniqueIndex::Add(RowId id) {
  if (id >= next_.size()) {
    // Grows geometrically, as rows arrive one at a time.
    const std::size_t size = std::max<std::size_t>(id + 1, next_.size() * 2);
    next_.resize(size, kEnd);
    previous_.resize(size, kEnd);
  }
  auto [it, inserted] = heads_.try_emplace(id, 1);
  if (inserted) {
    next_[id] = kEnd;
    previous_[id] = kEnd;
    return;
  }
  // Chained right after the head: the head stays.
  ++it->second;
  const RowId head = it->first;
  next_[id] = next_[head];
  previous_[id] = head;
  if (next_[head] != kEnd) previous_[next_[head]] = id;
  next_[head] = id;
}

void NonUniqueIndex::Remove(RowId id) {
  const RowId before = previous_[id];
  const RowId after = next_[id];
  // The key's entry, found through the row's own cell, which equals the head's.
  auto it = heads_.find(id);
  const std::uint32_t count = --it->second;
  if (before != kEnd) {
    next_[before] = after;
    if (after != kEnd) previous_[after] = before;
  } else {
    // The head leaves: the next row with the key, if any, takes its place in the map.
    heads_.erase(it);
    if (after != kEnd) {
      previous_[after] = kEnd;
      heads_.emplace(after, count);
    }
  }
  next_[id] = kEnd;
  previous_[id] = kEnd;
}

void NonUniqueIndex::Reserve(std::size_t row_limit, std::size_t more) {
  if (row_limit > next_.size()) {
    next_.reserve(std::max(row_limit, next_.size() * 2));
    previous_.reserve(next_.capacity());
    next_.resize(row_limit, kEnd);
    previous_.resize(row_limit, kEnd);
  }
  heads_.reserve(heads_.size() + more);
}

}  // namespace kelvane::storage
