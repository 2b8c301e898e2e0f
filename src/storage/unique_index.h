// UniqueIndex: a hash index over one column of a table, from key to the one row holding it.
//
// An entry is a row id and the upper half of its key's hash; keys themselves are read from the
// column's cells (see row_key.h). An entry's key is its row's cell, so a cell must not change
// while its row is in the index: remove the row, change the cell, add the row back. Keeping the
// hash lets the index grow (every entry moved to a table twice as large, under the table's write
// lock) without reading a single cell: growing by rehashing each key from its row took 80 ms at
// 230,000 rows and 180 ms at 460,000, a stall for every writer of the table. Guarded by the
// owning table's lock.

#ifndef KELVANE_STORAGE_UNIQUE_INDEX_H_
#define KELVANE_STORAGE_UNIQUE_INDEX_H_

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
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
      : entries_(0, EntryHash{}, EntryEqual{RowKeyEqual{cells, auto_increment}}),
        key_hash_{cells, auto_increment} {}

  // Whether floats are keyed by their whole part (the auto-increment column's index).
  bool truncates_floats() const { return key_hash_.truncate_floats; }

  // The key under which a row holding `v` is indexed.
  value::Cell KeyOf(const value::Cell& v) const {
    return RowKeyOf(v, key_hash_.truncate_floats);
  }

  // The row whose key equals `key` (a key as KeyOf gives it), if any.
  std::optional<RowId> Find(const value::Cell& key) const {
    auto it = entries_.find(KeyProbe{&key, HashHalf(value::HashKey(key))});
    if (it == entries_.end()) return std::nullopt;
    return RowOf(*it);
  }

  // Adds row `id`, whose cell must be present. When another row already holds the same key,
  // adds nothing and returns that row.
  std::optional<RowId> Add(RowId id) {
    auto [it, inserted] = entries_.insert(EntryOf(id));
    if (inserted) return std::nullopt;
    return RowOf(*it);
  }

  // Starts loading the memory that adding or finding row `id` will touch; `id`'s cell must be
  // present. Lets a loop over many rows overlap their cache misses.
  void Prefetch(RowId id) const { entries_.prefetch(EntryOf(id)); }

  // Removes row `id`, whose cell must still hold the value it was added with.
  void Remove(RowId id) { entries_.erase(EntryOf(id)); }

  std::size_t size() const { return entries_.size(); }
  void Reserve(std::size_t n) { entries_.reserve(n); }
  void Clear() { entries_.clear(); }

  // Calls f(id) for every row in the index, in no particular order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Entry entry : entries_) f(RowOf(entry));
  }

  // The bytes the index holds beyond the index object itself: an entry and a control byte a
  // slot.
  std::size_t AllocatedBytes() const { return entries_.capacity() * (sizeof(Entry) + 1); }

 private:
  // The row id in the low half, the upper half of its key's hash in the high half.
  using Entry = std::uint64_t;

  // A key looked up, with the hash half its entries carry.
  struct KeyProbe {
    const value::Cell* key;
    std::uint32_t hash_half;
  };

  static std::uint32_t HashHalf(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
  }
  static RowId RowOf(Entry entry) { return static_cast<RowId>(entry & 0xffffffffu); }

  Entry EntryOf(RowId id) const {
    return (static_cast<Entry>(HashHalf(key_hash_(id))) << 32) | id;
  }

  // The table's hash of an entry or a probe: the kept half, spread over every bit (an odd
  // multiplier is a bijection, and fills the high bits the table picks slots by).
  struct EntryHash {
    using is_transparent = void;
    static std::size_t Spread(std::uint32_t half) {
      return static_cast<std::size_t>(half * 0x9e3779b97f4a7c15ull);
    }
    std::size_t operator()(Entry entry) const { return Spread(static_cast<std::uint32_t>(entry >> 32)); }
    std::size_t operator()(const KeyProbe& probe) const { return Spread(probe.hash_half); }
  };

  // Entries are equal when their rows' keys are.
  struct EntryEqual {
    using is_transparent = void;
    RowKeyEqual rows;
    bool operator()(Entry a, Entry b) const {
      return a == b || ((a >> 32) == (b >> 32) && rows(RowOf(a), RowOf(b)));
    }
    bool operator()(Entry a, const KeyProbe& probe) const {
      return (a >> 32) == probe.hash_half && rows(RowOf(a), *probe.key);
    }
    bool operator()(const KeyProbe& probe, Entry a) const { return (*this)(a, probe); }
  };

  absl::flat_hash_set<Entry, EntryHash, EntryEqual> entries_;
  RowKeyHash key_hash_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_UNIQUE_INDEX_H_
