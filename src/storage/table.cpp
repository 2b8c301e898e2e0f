#include "storage/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "storage/constraint_error.h"
#include "storage/float_to_int.h"
#include "value/column_type.h"
#include "value/type_rules.h"

namespace kelvane::storage {

namespace {

using value::Cell;

// Row ids are 32-bit; one id is kept back so that the limit itself always fits.
constexpr RowId kMaxRows = std::numeric_limits<RowId>::max() - 1;

// An auto-increment value as the sequence counts it: an integer, or a float equal to one.
std::optional<std::int64_t> NormalizeToInt64(const Cell& v) {
  if (v.is_int()) return v.AsInt();
  if (v.is_float()) return ExactInt64(v.AsFloat());
  return std::nullopt;
}

Error InsertError(const std::string& table, const std::string& column,
                  std::optional<value::Value> v, std::string constraint, std::string reason) {
  ConstraintError error;
  error.table = table;
  error.column = column;
  error.value = std::move(v);
  error.constraint = std::move(constraint);
  error.reason = std::move(reason);
  return error.ToError();
}

Error InvalidEmailError(const std::string& table, const std::string& column, const Cell& v) {
  return InsertError(table, column, v.ToValue(), "invalid_email", "invalid email format");
}

// The kind check of inserts (value/type_rules.h): DATE, TIME and EMAIL texts were checked when
// their literals were converted, and other type names check nothing.
Status ValidateType(const std::string& column, const Cell& v, const value::ColumnType& type) {
  const value::TypeRules& rules = value::RulesOf(type);
  if (rules.insert_kind == value::CellKind::kAbsent || v.kind() == rules.insert_kind) return Ok();
  return Failf("column {}: expected {}, got {}", column, rules.name, value::TypeName(v));
}

// Whether a column would hold text that the loader refuses on the next start.
bool IsRefusedText(const Column& column, const Cell& v) {
  const value::TypeRules& rules = value::RulesOf(column.type);
  return rules.insert_checks_stored_form && v.is_text() && !rules.stored_form(v.AsText());
}

}  // namespace

std::vector<std::string> Table::Slots(const TableSchema& schema) {
  std::vector<std::string> names;
  for (const Column& column : schema.columns) {
    if (std::find(names.begin(), names.end(), column.name) == names.end()) {
      names.push_back(column.name);
    }
  }
  return names;
}

namespace {

// The loader's rows laid out as columns: schema keys in their slots, other keys in sparse slots
// by name.
TableData DataOfRows(const TableSchema& schema, std::vector<value::Row> rows) {
  const std::vector<std::string> slots = Table::Slots(schema);
  std::map<std::string_view, std::size_t, std::less<>> slot_by_name;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) slot_by_name.emplace(slots[slot], slot);
  TableData data;
  data.columns.resize(slots.size());
  data.rows = rows.size();
  for (CellColumn& column : data.columns) column.resize(rows.size());
  for (RowId id = 0; id < rows.size(); ++id) {
    for (auto& [key, v] : rows[id]) {
      const Cell cell = Cell::FromValue(v);
      if (auto it = slot_by_name.find(key); it != slot_by_name.end()) {
        data.columns[it->second][id] = cell;
      } else {
        auto extra = data.extras.find(key);
        if (extra == data.extras.end()) extra = data.extras.emplace(key, SparseColumn()).first;
        extra->second.Set(id, cell);
      }
    }
  }
  return data;
}

}  // namespace

Table::Table(std::string name, std::string path, TableSchema schema, std::vector<value::Row> rows,
             std::int64_t last_insert_id)
    : Table(name, path, schema, last_insert_id, DataOfRows(schema, std::move(rows))) {}

Table::Table(std::string name, std::string path, TableSchema schema, std::int64_t last_insert_id,
             TableData data)
    : name_(std::move(name)),
      path_(std::move(path)),
      schema_(std::move(schema)),
      last_insert_id_(last_insert_id) {
  std::vector<std::string> extra_names;
  for (auto& [key, column] : data.extras) {
    if (!column.empty()) extra_names.push_back(key);
  }
  InitSlots(std::move(extra_names));
  const std::size_t rows = data.rows;
  if (data.columns.size() == columns_.size()) columns_ = std::move(data.columns);
  for (CellColumn& column : columns_) column.resize(rows);
  for (std::size_t i = 0; i < sparse_.size(); ++i) {
    sparse_[i] = std::move(data.extras.find(slot_names_[columns_.size() + i])->second);
  }
  row_limit_ = static_cast<RowId>(rows);
  deleted_.assign((rows + 63) / 64, 0);
}

void Table::InitSlots(std::vector<std::string> extra_names) {
  slot_names_ = Slots(schema_);
  const std::size_t schema_slots = slot_names_.size();
  std::sort(extra_names.begin(), extra_names.end());
  for (std::string& extra : extra_names) slot_names_.push_back(std::move(extra));
  for (std::size_t slot = 0; slot < slot_names_.size(); ++slot) {
    slot_by_name_.emplace(slot_names_[slot], slot);
  }
  column_slots_.reserve(schema_.columns.size());
  for (const Column& column : schema_.columns) {
    column_slots_.push_back(slot_by_name_.at(column.name));
  }
  if (const Column* auto_column = schema_.GetAutoIncrementColumn()) {
    auto_slot_ = slot_by_name_.at(auto_column->name);
  }
  columns_.resize(schema_slots);
  sparse_.resize(slot_names_.size() - schema_slots);
}

std::optional<std::size_t> Table::FindSlot(std::string_view name) const {
  auto it = slot_by_name_.find(name);
  if (it == slot_by_name_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> Table::FindColumnSlot(std::string_view name) const {
  std::optional<std::size_t> slot = FindSlot(name);
  if (slot && is_extra_slot(*slot)) return std::nullopt;
  return slot;
}

Expected<std::vector<Cell>> Table::CellsBySlot(const value::Row& row) const {
  std::vector<Cell> cells(columns_.size());
  for (const auto& [key, v] : row) {
    const std::optional<std::size_t> slot = FindColumnSlot(key);
    if (!slot) return Fail(ColumnNotFoundError{name_, key}.ToError());
    cells[*slot] = Cell::FromValue(v);
  }
  return cells;
}

RowId Table::AppendUnsafe(std::vector<Cell>& cells) {
  const RowId id = row_limit_;
  // Room first, so that a failed allocation leaves every column as long as before.
  for (CellColumn& column : columns_) column.Reserve(id + 1);
  if (deleted_.size() * 64 < static_cast<std::size_t>(id) + 1) deleted_.reserve(deleted_.size() + 1);
  for (Index& index : indexes_) index.keys.Reserve(index.keys.size() + 1);
  for (std::size_t slot = 0; slot < columns_.size(); ++slot) {
    columns_[slot].push_back(std::move(cells[slot]));
  }
  ++row_limit_;
  if (deleted_.size() * 64 < row_limit_) deleted_.push_back(0);
  return id;
}

Status Table::Insert(const value::Row& row) {
  std::unique_lock lock(mutex_);
  Expected<std::vector<Cell>> cells = CellsBySlot(row);
  if (!cells) return Fail(std::move(cells).error());

  if (auto_slot_.has_value()) {
    const std::string& auto_name = slot_names_[*auto_slot_];
    Cell& given = (*cells)[*auto_slot_];
    std::int64_t next = 0;
    if (!given.is_absent()) {
      const std::optional<std::int64_t> number = NormalizeToInt64(given);
      if (!number.has_value()) {
        return Fail(InsertError(name_, auto_name, given.ToValue(), "auto_increment",
                                "auto-increment column must be integer"));
      }
      if (*number <= last_insert_id_) {
        return Fail(InsertError(name_, auto_name, value::Value(*number), "auto_increment",
                                "provided value is not greater than current sequence"));
      }
      next = *number;
    } else {
      // Wrapping around would hand out numbers already used and move the sequence backwards.
      if (last_insert_id_ == std::numeric_limits<std::int64_t>::max()) {
        return Fail(InsertError(name_, auto_name, std::nullopt, "auto_increment",
                                "auto-increment sequence exhausted"));
      }
      next = last_insert_id_ + 1;
    }
    // The number is spent even if a later check fails, so it is never handed out twice.
    given = Cell::Int(next);
    last_insert_id_ = next;
  } else if (const Column* key = schema_.GetPrimaryKeyColumn();
             key != nullptr && (*cells)[*FindColumnSlot(key->name)].is_absent()) {
    return Fail(
        InsertError(name_, key->name, std::nullopt, "primary_key", "primary key value required"));
  }

  if (Status status = ValidateInsertRowUnsafe(*cells); !status) return status;

  // The auto-increment column holds an integer by now, so every value is its own index key.
  for (const std::string& column : indexed_columns_) {
    const Index& index = *FindIndexUnsafe(column);
    const Cell& v = (*cells)[index.slot];
    if (!v.is_absent() && index.keys.Find(v).has_value()) {
      return Fail(NewUniqueViolation(name_, column, v.ToValue(), {}).ToError());
    }
  }

  if (row_limit_ >= kMaxRows) {
    if (deleted_count_ == 0) return Failf("table {} cannot hold more rows", name_);
    CompactUnsafe();
  }
  const RowId id = AppendUnsafe(*cells);
  for (Index& index : indexes_) {
    if (!columns_[index.slot][id].is_absent()) index.keys.Add(id);
  }
  MarkDirtyUnsafe();
  return Ok();
}

Status Table::ValidateInsertRowUnsafe(const std::vector<Cell>& cells) const {
  for (std::size_t i = 0; i < schema_.columns.size(); ++i) {
    const Column& column = schema_.columns[i];
    const Cell& v = cells[column_slots_[i]];
    if (v.is_absent()) {
      if (column.not_null) {
        return Fail(NewNotNullViolation(name_, column.name, -1).ToError());
      }
      continue;
    }
    if (Status status = ValidateType(column.name, v, column.type); !status) return status;
    if (IsRefusedText(column, v)) return Fail(InvalidEmailError(name_, column.name, v));
  }
  return Ok();
}

Expected<std::int64_t> Table::Update(RowFinder find, const value::Row& updates) {
  std::unique_lock lock(mutex_);

  std::vector<RowId> matched;
  find(*this, &matched);
  if (matched.empty()) return 0;

  // Every check comes before the first change, so a refused update leaves the table as it was.
  std::vector<std::pair<std::size_t, Cell>> changes;
  changes.reserve(updates.size());
  for (const auto& [name, v] : updates) {
    const std::optional<std::size_t> slot = FindColumnSlot(name);
    if (!slot.has_value()) return Fail(ColumnNotFoundError{name_, name}.ToError());
    changes.emplace_back(*slot, Cell::FromValue(v));
  }
  for (const auto& [name, v] : updates) {
    const Cell cell = Cell::FromValue(v);
    if (IsRefusedText(*schema_.FindColumn(name), cell)) {
      return Fail(InvalidEmailError(name_, name, cell));
    }
  }
  if (Status status = CheckUpdateUniqueUnsafe(matched, changes); !status) {
    return Fail(status.error());
  }

  std::vector<Index*> touched;
  for (Index& index : indexes_) {
    for (const auto& change : changes) {
      if (change.first == index.slot) touched.push_back(&index);
    }
  }
  // A row leaves an index and comes back: room for every return, so that nothing below
  // allocates once the first cell has changed.
  for (Index* index : touched) index->keys.Reserve(index->keys.size() + matched.size());
  for (const RowId id : matched) {
    // An index reads its keys from the cells, so a row leaves it before its cell changes.
    for (Index* index : touched) {
      if (!columns_[index->slot][id].is_absent()) index->keys.Remove(id);
    }
    for (const auto& [slot, cell] : changes) columns_[slot][id] = cell;
    for (Index* index : touched) index->keys.Add(id);
  }
  MarkDirtyUnsafe();
  return static_cast<std::int64_t>(matched.size());
}

Status Table::CheckUpdateUniqueUnsafe(
    const std::vector<RowId>& matched,
    const std::vector<std::pair<std::size_t, Cell>>& changes) const {
  for (const std::string& column : indexed_columns_) {
    const Index& index = *FindIndexUnsafe(column);
    const auto change = std::find_if(changes.begin(), changes.end(),
                                     [&](const auto& c) { return c.first == index.slot; });
    if (change == changes.end()) continue;
    // Every matched row gets the same value, so two of them already collide.
    bool collides = matched.size() > 1;
    if (!collides) {
      const std::optional<RowId> holder = index.keys.Find(index.keys.KeyOf(change->second));
      collides = holder.has_value() && *holder != matched.front();
    }
    if (collides) {
      return Fail(NewUniqueViolation(name_, column, change->second.ToValue(), {}).ToError());
    }
  }
  return Ok();
}

std::int64_t Table::Delete(RowFinder find) {
  std::unique_lock lock(mutex_);

  std::vector<RowId> matched;
  find(*this, &matched);
  if (matched.empty()) return 0;

  for (const RowId id : matched) {
    for (Index& index : indexes_) {
      if (!columns_[index.slot][id].is_absent()) index.keys.Remove(id);
    }
    // The cells of a deleted row are never read again; release what they hold now.
    for (CellColumn& column : columns_) column[id] = Cell();
    for (SparseColumn& column : sparse_) column.Erase(id);
    deleted_[id / 64] |= std::uint64_t{1} << (id % 64);
  }
  deleted_count_ += matched.size();
  // Compacting once deleted ids outnumber live ones keeps a delete's amortised cost at the rows
  // it removes. A compaction that cannot get its memory leaves the rows where they are.
  if (deleted_count_ > RowCountUnsafe()) {
    try {
      CompactUnsafe();
    } catch (const std::bad_alloc&) {
    }
  }
  MarkDirtyUnsafe();
  return static_cast<std::int64_t>(matched.size());
}

void Table::CompactUnsafe() {
  const RowId live = static_cast<RowId>(RowCountUnsafe());
  // Everything the new numbering needs is allocated before the first cell moves.
  std::vector<RowId> new_id(sparse_.empty() ? 0 : row_limit_);
  std::vector<UniqueIndex> fresh;
  fresh.reserve(indexes_.size());
  for (const Index& index : indexes_) {
    fresh.push_back(UniqueIndex(&columns_[index.slot], index.keys.truncates_floats()));
    fresh.back().Reserve(live);
  }
  std::vector<SparseColumn> sparse(sparse_.size());

  RowId next = 0;
  for (RowId id = 0; id < row_limit_; ++id) {
    if (IsDeleted(id)) continue;
    if (next != id) {
      for (CellColumn& column : columns_) column[next] = std::move(column[id]);
    }
    if (!new_id.empty()) new_id[id] = next;
    ++next;
  }
  for (std::size_t i = 0; i < sparse_.size(); ++i) {
    sparse_[i].ForEach([&](RowId id, const Cell& cell) { sparse[i].Set(new_id[id], cell); });
  }
  for (CellColumn& column : columns_) column.resize(live);
  sparse_ = std::move(sparse);
  row_limit_ = live;
  deleted_count_ = 0;
  deleted_.assign((live + 63) / 64, 0);
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    for (RowId id = 0; id < live; ++id) {
      if (!columns_[indexes_[i].slot][id].is_absent()) fresh[i].Add(id);
    }
    indexes_[i].keys = std::move(fresh[i]);
  }
  // Giving back the room the columns no longer need is worth trying, never worth failing for.
  try {
    for (CellColumn& column : columns_) column.shrink_to_fit();
  } catch (const std::bad_alloc&) {
  }
}

std::int64_t Table::LastInsertId() const {
  std::shared_lock lock(mutex_);
  return last_insert_id_;
}

bool Table::Dirty() const {
  std::shared_lock lock(mutex_);
  return dirty_;
}

bool Table::HasIndex(std::string_view column) const {
  return std::find(indexed_columns_.begin(), indexed_columns_.end(), column) !=
         indexed_columns_.end();
}

const Index* Table::FindIndexUnsafe(std::string_view column) const {
  for (const Index& index : indexes_) {
    if (index.column == column) return &index;
  }
  return nullptr;
}

void Table::SetIndexesUnsafe(std::vector<Index> indexes) {
  indexes_ = std::move(indexes);
  // Schema order makes the column named by a failed unique check predictable.
  indexed_columns_.clear();
  for (const Column& column : schema_.columns) {
    if (FindIndexUnsafe(column.name) != nullptr &&
        std::find(indexed_columns_.begin(), indexed_columns_.end(), column.name) ==
            indexed_columns_.end()) {
      indexed_columns_.push_back(column.name);
    }
  }
}

std::size_t Table::AllocatedBytesUnsafe() const {
  std::size_t bytes = deleted_.capacity() * sizeof(std::uint64_t);
  for (const CellColumn& column : columns_) {
    bytes += column.capacity() * sizeof(Cell);
    for (std::size_t id = 0; id < column.size(); ++id) {
      const Cell& cell = column[id];
      if (cell.is_text() && cell.AsText().size() > 15) bytes += 16 + cell.AsText().size();
    }
  }
  for (const SparseColumn& column : sparse_) bytes += column.AllocatedBytes();
  for (const Index& index : indexes_) bytes += index.keys.AllocatedBytes();
  return bytes;
}

}  // namespace kelvane::storage
