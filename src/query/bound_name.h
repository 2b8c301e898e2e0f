// Names bound to the columns of the tables a statement reads: how a statement reads a row
// without looking a name up per row.
//
// A statement names values by key: a bare column of a single table's row, or "qualifier.column"
// of a joined row (the qualifier being the table's alias, or its name). Binding resolves each
// name once per statement to the slots that can supply it (schema columns and keys beyond the
// schema alike), in order of precedence; reading a row then takes the first of them that holds a
// value.
//
// Binding reads only schemas and names, which never change once a table is built, so it needs
// no lock; reading (BoundName::Read) needs the lock of every table it reads.

#ifndef KELVANE_QUERY_BOUND_NAME_H_
#define KELVANE_QUERY_BOUND_NAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/table.h"
#include "value/cell.h"

namespace kelvane::query {

// The most tables one statement may read (its FROM table and its joins).
inline constexpr std::size_t kMaxTables = 16;

// Whether the key `key` names the column `column` for the search of unqualified names on joined
// rows: the key equals `column` or ends in "." + `column`.
bool KeyHasColumnSuffix(std::string_view key, std::string_view column);

// A slot of one side of the row being read: side 0 is the single table or the FROM table of a
// join, side i the table of the i-th join.
struct SlotRef {
  std::uint32_t side = 0;
  std::uint32_t slot = 0;
  // The slot holds a key beyond its table's schema, which a padded side does not hold at all.
  bool extra = false;

  friend bool operator==(const SlotRef&, const SlotRef&) = default;
};

// The row being read: one row of each side, where a side without a row is padded (it holds a
// null under every column of its schema, and nothing else). Points into arrays owned by a
// RowTuple, or by the caller; valid while they are.
struct RowRef {
  const storage::Table* const* tables = nullptr;
  const storage::RowId* ids = nullptr;
  const bool* padded = nullptr;
};

// The arrays behind a RowRef: one entry per side.
class RowTuple {
 public:
  RowTuple() = default;
  explicit RowTuple(const storage::Table& single) { Add(&single); }

  void Add(const storage::Table* table) {
    tables_[size_] = table;
    ids_[size_] = 0;
    padded_[size_] = false;
    ++size_;
  }
  std::size_t size() const { return size_; }
  const storage::Table& table(std::size_t side) const { return *tables_[side]; }

  void Set(std::size_t side, storage::RowId id) {
    ids_[side] = id;
    padded_[side] = false;
  }
  void Pad(std::size_t side) {
    ids_[side] = 0;
    padded_[side] = true;
  }
  storage::RowId id(std::size_t side) const { return ids_[side]; }
  bool padded(std::size_t side) const { return padded_[side]; }

  RowRef ref() const { return RowRef{tables_.data(), ids_.data(), padded_.data()}; }

 private:
  std::array<const storage::Table*, kMaxTables> tables_{};
  std::array<storage::RowId, kMaxTables> ids_{};
  std::array<bool, kMaxTables> padded_{};
  std::size_t size_ = 0;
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
  // Whether every source is on a side below `sides`.
  bool OnSidesBelow(std::uint32_t sides) const {
    for (const SlotRef& ref : sources_) {
      if (ref.side >= sides) return false;
    }
    return true;
  }
  const std::vector<SlotRef>& sources() const { return sources_; }

  // The cell of the first source holding a value (a padded side holds null), or nullptr when
  // none does. Valid while the tables' locks are held. (Unchecked: the row names its tables
  // through an array, whose locks the analysis cannot name.)
  const value::Cell* Read(const RowRef& row) const ABSL_NO_THREAD_SAFETY_ANALYSIS {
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

  friend bool operator==(const BoundName&, const BoundName&) = default;

 private:
  static const value::Cell kNull;
  std::vector<SlotRef> sources_;
};

// One table a statement reads, and the qualifier its names use for it.
struct ScopeTable {
  const storage::Table* table = nullptr;
  std::string qualifier;  // the alias, or the table's name
  std::string alias;      // empty without one
};

// The tables a statement reads and the keys of their rows: the bare column names of a single
// table, or "<qualifier>.<column>" for every column of every table of a join, a later table's
// taking precedence where two give the same key (a table joined with itself).
class Scope {
 public:
  explicit Scope(std::vector<ScopeTable> tables);

  std::size_t size() const { return tables_.size(); }
  bool joined() const { return tables_.size() > 1; }
  const ScopeTable& table(std::size_t side) const { return tables_[side]; }

  // The slots behind the key `key`.
  BoundName Lookup(std::string_view key) const;
  // Joins: the slots behind every key that ends in "." + `column` (or equals it), in key order,
  // as the search for an unqualified name visits them.
  BoundName Search(std::string_view column) const;
  // The side whose qualifier is `qualifier` (its alias ignoring case, or its name exactly); the
  // last such side, or -1.
  int SideOf(std::string_view qualifier) const;
  // Calls f(key, ref) for every slot of every side, in key order (later sides first among equal
  // keys). Joins only.
  template <typename F>
  void ForEachSlot(F&& f) const {
    for (const Entry& entry : entries_) f(std::string_view(entry.key), entry.ref);
  }

 private:
  struct Entry {
    std::string key;
    SlotRef ref;
  };
  std::vector<ScopeTable> tables_;
  std::vector<Entry> entries_;  // joins: by key, later side first among equal keys
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_BOUND_NAME_H_
