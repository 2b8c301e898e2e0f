// Names bound to a table's columns: how a statement reads a row without looking a name up per
// row.
//
// A statement names values by key: a bare column of a single-table row, or "table.column" of a
// joined row. Binding resolves each name once per statement to the slots that can supply it
// (schema columns and keys beyond the schema alike), in order of precedence; reading a row then
// takes the first of them that holds a value.
//
// Binding reads only schemas and names, which never change once a table is loaded, so it needs
// no lock; reading (BoundName::Read) needs the lock of every table it reads.

#ifndef KELVANE_QUERY_BOUND_NAME_H_
#define KELVANE_QUERY_BOUND_NAME_H_

#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/table.h"
#include "value/cell.h"

namespace kelvane::query {

// Whether the key `key` names the column `column` for the search of unqualified names on joined
// rows: the key equals `column` or ends in "." + `column`.
bool KeyHasColumnSuffix(std::string_view key, std::string_view column);

// A slot of one side of the row being read: side 0 is the single table or a join's left table,
// side 1 a join's right table.
struct SlotRef {
  std::uint32_t side = 0;
  std::uint32_t slot = 0;
  // The slot holds a key beyond its table's schema, which a padded side does not hold at all.
  bool extra = false;
};

// The row being read: one row of one table, or a pair of rows of a join, where a side without a
// row is padded (it holds a null under every column of its schema, and nothing else).
struct RowRef {
  const storage::Table* tables[2] = {nullptr, nullptr};
  storage::RowId ids[2] = {0, 0};
  bool padded[2] = {false, false};

  static RowRef Single(const storage::Table& table, storage::RowId id) {
    RowRef row;
    row.tables[0] = &table;
    row.ids[0] = id;
    return row;
  }
};

// A name with the slots that can supply it, in order of precedence.
class BoundName {
 public:
  void Add(SlotRef ref) { sources_.push_back(ref); }
  void Append(const BoundName& other) {
    sources_.insert(sources_.end(), other.sources_.begin(), other.sources_.end());
  }
  bool empty() const { return sources_.empty(); }
  // The slot of a name that exactly one slot can supply, or nullptr.
  const SlotRef* single() const { return sources_.size() == 1 ? &sources_[0] : nullptr; }
  // Whether every source is on side `side`.
  bool OnSideOnly(std::uint32_t side) const {
    for (const SlotRef& ref : sources_) {
      if (ref.side != side) return false;
    }
    return true;
  }

  // The cell of the first source holding a value (a padded side holds null), or nullptr when
  // none does. Valid while the tables' locks are held.
  const value::Cell* Read(const RowRef& row) const {
    if (sources_.size() == 1) {
      // The usual case, a name only one column can supply.
      const SlotRef& ref = sources_.front();
      if (row.padded[ref.side]) return ref.extra ? nullptr : &kNull;
      const value::Cell& cell = row.tables[ref.side]->CellUnsafe(row.ids[ref.side], ref.slot);
      return cell.is_absent() ? nullptr : &cell;
    }
    for (const SlotRef& ref : sources_) {
      if (row.padded[ref.side]) {
        if (ref.extra) continue;
        return &kNull;
      }
      const value::Cell& cell = row.tables[ref.side]->CellUnsafe(row.ids[ref.side], ref.slot);
      if (!cell.is_absent()) return &cell;
    }
    return nullptr;
  }

 private:
  static const value::Cell kNull;
  absl::InlinedVector<SlotRef, 2> sources_;
};

// Binds the keys of one table's rows: the bare column names.
class TableNames {
 public:
  explicit TableNames(const storage::Table& table) : table_(table) {}
  // The slot named exactly `key`, if any.
  BoundName Lookup(std::string_view key) const;

 private:
  const storage::Table& table_;
};

// Binds the keys of the rows that join two tables: "<table>.<column>" for every column of
// either side, the right side's taking precedence where both give the same key (a table joined
// with itself).
class JoinedNames {
 public:
  JoinedNames(const storage::Table& left, const storage::Table& right);
  // The slots behind the key `key`.
  BoundName Lookup(std::string_view key) const;
  // The slots behind every key that ends in "." + `column` (or equals it), in key order, as
  // the search for an unqualified name visits them.
  BoundName Search(std::string_view column) const;
  // Calls f(key, ref) for every slot of either side, in key order (right side first among equal
  // keys).
  template <typename F>
  void ForEachSlot(F&& f) const {
    for (const Entry& entry : entries_) f(std::string_view(entry.key), entry.ref);
  }

 private:
  struct Entry {
    std::string key;
    SlotRef ref;
  };
  std::vector<Entry> entries_;  // by key, right side first among equal keys
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_BOUND_NAME_H_
