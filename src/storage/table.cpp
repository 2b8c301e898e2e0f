#include "storage/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "storage/constraint_error.h"
#include "storage/float_to_int.h"
#include "storage/row_validation.h"
#include "value/column_type.h"

namespace kelvane::storage {

namespace {

using value::Cell;

// Row ids are 32-bit; one id is kept back so that the limit itself always fits.
constexpr RowId kMaxRows = std::numeric_limits<RowId>::max() - 1;

// An auto-increment value as the sequence counts it: an integer, or a float equal to one.
std::optional<std::int64_t> NormalizeToInt64(const value::Value& v) {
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

Error InvalidEmailError(const std::string& table, const std::string& column,
                        const value::Value& v) {
  return InsertError(table, column, v, "invalid_email", "invalid email format");
}

// The kind check of Insert; DATE, TIME and EMAIL texts were checked when their literals were
// converted, and other type names check nothing.
Status ValidateType(const std::string& column, const value::Value& v,
                    const value::ColumnType& type) {
  struct Rule {
    std::string_view type;
    value::Kind kind;
  };
  static constexpr Rule kRules[] = {{value::kTypeInt, value::Kind::kInt},
                                    {value::kTypeFloat, value::Kind::kFloat},
                                    {value::kTypeBool, value::Kind::kBool},
                                    {value::kTypeText, value::Kind::kString}};
  for (const Rule& rule : kRules) {
    if (type != rule.type) continue;
    if (v.kind() == rule.kind) return Ok();
    return Failf("column {}: expected {}, got {}", column, rule.type, value::TypeName(v));
  }
  return Ok();
}

// Whether an EMAIL column would hold text that the loader refuses on the next start.
bool IsRefusedEmail(const Column& column, const value::Value& v) {
  return column.type == value::kTypeEmail && v.is_string() &&
         !MatchesStoredEmailPattern(v.AsString());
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

Table::Table(std::string name, std::string path, TableSchema schema, std::vector<value::Row> rows,
             std::int64_t last_insert_id)
    : name_(std::move(name)),
      path_(std::move(path)),
      schema_(std::move(schema)),
      last_insert_id_(last_insert_id) {
  InitSlots();
  for (const value::Row& row : rows) AppendUnsafe(row, ValuesBySlot(row));
}

Table::Table(std::string name, std::string path, TableSchema schema, std::int64_t last_insert_id,
             TableData data)
    : name_(std::move(name)),
      path_(std::move(path)),
      schema_(std::move(schema)),
      last_insert_id_(last_insert_id) {
  InitSlots();
  const std::size_t rows = data.rows;
  if (data.columns.size() == columns_.size()) columns_ = std::move(data.columns);
  for (CellColumn& column : columns_) column.resize(rows);
  extras_ = std::move(data.extras);
  row_limit_ = static_cast<RowId>(rows);
  deleted_.assign((rows + 63) / 64, 0);
}

void Table::InitSlots() {
  slot_names_ = Slots(schema_);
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
  columns_.resize(slot_names_.size());
}

std::optional<std::size_t> Table::FindSlot(std::string_view name) const {
  auto it = slot_by_name_.find(name);
  if (it == slot_by_name_.end()) return std::nullopt;
  return it->second;
}

Table::SlotValues Table::ValuesBySlot(const value::Row& row) const {
  SlotValues values;
  values.by_slot.assign(slot_names_.size(), nullptr);
  auto slot = slot_by_name_.begin();
  for (const auto& [key, v] : row) {
    while (slot != slot_by_name_.end() && slot->first < key) ++slot;
    if (slot != slot_by_name_.end() && slot->first == key) {
      values.by_slot[slot->second] = &v;
    } else {
      values.has_extras = true;
    }
  }
  return values;
}

RowId Table::AppendUnsafe(const value::Row& row, const SlotValues& values) {
  const RowId id = row_limit_;
  for (std::size_t slot = 0; slot < columns_.size(); ++slot) {
    const value::Value* v = values.by_slot[slot];
    columns_[slot].push_back(v != nullptr ? Cell::FromValue(*v) : Cell());
  }
  if (values.has_extras) {
    value::Row extra;
    for (const auto& [key, v] : row) {
      if (!slot_by_name_.contains(key)) extra.Append(key, v);
    }
    extras_.emplace(id, std::move(extra));
  }
  ++row_limit_;
  if (deleted_.size() * 64 < row_limit_) deleted_.push_back(0);
  return id;
}

Status Table::Insert(const value::Row& row) {
  std::unique_lock lock(mutex_);
  SlotValues values = ValuesBySlot(row);

  value::Value auto_value;
  if (auto_slot_.has_value()) {
    const std::string& auto_name = slot_names_[*auto_slot_];
    std::int64_t next = 0;
    if (const value::Value* v = values.by_slot[*auto_slot_]) {
      const std::optional<std::int64_t> number = NormalizeToInt64(*v);
      if (!number.has_value()) {
        return Fail(InsertError(name_, auto_name, *v, "auto_increment",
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
    auto_value = value::Value(next);
    values.by_slot[*auto_slot_] = &auto_value;
    last_insert_id_ = next;
  } else if (const Column* key = schema_.GetPrimaryKeyColumn();
             key != nullptr && values.by_slot[*FindSlot(key->name)] == nullptr) {
    return Fail(
        InsertError(name_, key->name, std::nullopt, "primary_key", "primary key value required"));
  }

  if (Status status = ValidateInsertRowUnsafe(values); !status) return status;

  // The auto-increment column holds an integer by now, so every value is its own index key.
  for (const std::string& column : indexed_columns_) {
    const Index& index = *FindIndexUnsafe(column);
    if (!index.unique) continue;
    const value::Value* v = values.by_slot[index.slot];
    if (v != nullptr && index.keys.Find(Cell::FromValue(*v)).has_value()) {
      return Fail(NewUniqueViolation(name_, column, *v, {}).ToError());
    }
  }

  if (row_limit_ >= kMaxRows) {
    if (deleted_count_ == 0) return Failf("table {} cannot hold more rows", name_);
    CompactUnsafe();
  }
  const RowId id = AppendUnsafe(row, values);
  for (Index& index : indexes_) {
    if (!columns_[index.slot][id].is_absent()) index.keys.Add(id);
  }
  MarkDirtyUnsafe();
  return Ok();
}

Status Table::ValidateInsertRowUnsafe(const SlotValues& values) const {
  for (std::size_t i = 0; i < schema_.columns.size(); ++i) {
    const Column& column = schema_.columns[i];
    const value::Value* v = values.by_slot[column_slots_[i]];
    if (v == nullptr) {
      if (column.not_null) {
        return Fail(NewNotNullViolation(name_, column.name, -1).ToError());
      }
      continue;
    }
    if (Status status = ValidateType(column.name, *v, column.type); !status) return status;
    if (IsRefusedEmail(column, *v)) return Fail(InvalidEmailError(name_, column.name, *v));
  }
  return Ok();
}

const value::Row* Table::ExtrasUnsafe(RowId id) const {
  if (extras_.empty()) return nullptr;
  auto it = extras_.find(id);
  return it == extras_.end() ? nullptr : &it->second;
}

value::Row Table::MaterializeRowUnsafe(RowId id) const {
  value::Row row;
  const value::Row* extra = ExtrasUnsafe(id);
  row.reserve(columns_.size() + (extra != nullptr ? extra->size() : 0));
  for (std::size_t slot = 0; slot < columns_.size(); ++slot) {
    const Cell& cell = columns_[slot][id];
    if (!cell.is_absent()) row.Set(slot_names_[slot], cell.ToValue());
  }
  if (extra != nullptr) {
    for (const auto& [key, v] : *extra) row.Set(key, v);
  }
  return row;
}

std::vector<value::Row> Table::SelectAll() const {
  std::shared_lock lock(mutex_);
  std::vector<value::Row> rows;
  rows.reserve(RowCountUnsafe());
  ForEachRowUnsafe([&](RowId id) { rows.push_back(MaterializeRowUnsafe(id)); });
  return rows;
}

std::vector<value::Row> Table::Select(const Predicate& predicate) const {
  std::shared_lock lock(mutex_);
  std::vector<value::Row> selected;
  ForEachRowUnsafe([&](RowId id) {
    value::Row row = MaterializeRowUnsafe(id);
    if (predicate(row)) selected.push_back(std::move(row));
  });
  return selected;
}

Expected<std::int64_t> Table::Update(const Predicate& predicate, const value::Row& updates) {
  return Update(
      [&](const Table& table, std::vector<RowId>* matches) {
        table.ForEachRowUnsafe([&](RowId id) {
          if (predicate(table.MaterializeRowUnsafe(id))) matches->push_back(id);
        });
      },
      updates);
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
    const std::optional<std::size_t> slot = FindSlot(name);
    if (!slot.has_value()) return Fail(ColumnNotFoundError{name_, name}.ToError());
    changes.emplace_back(*slot, Cell::FromValue(v));
  }
  for (const auto& [name, v] : updates) {
    if (IsRefusedEmail(*schema_.FindColumn(name), v)) {
      return Fail(InvalidEmailError(name_, name, v));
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
    if (!index.unique) continue;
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

std::int64_t Table::Delete(const Predicate& predicate) {
  return Delete([&](const Table& table, std::vector<RowId>* matches) {
    table.ForEachRowUnsafe([&](RowId id) {
      if (predicate(table.MaterializeRowUnsafe(id))) matches->push_back(id);
    });
  });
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
    if (!extras_.empty()) extras_.erase(id);
    deleted_[id / 64] |= std::uint64_t{1} << (id % 64);
  }
  deleted_count_ += matched.size();
  // Compacting once deleted ids outnumber live ones keeps a delete's amortised cost at the rows
  // it removes.
  if (deleted_count_ > RowCountUnsafe()) CompactUnsafe();
  MarkDirtyUnsafe();
  return static_cast<std::int64_t>(matched.size());
}

void Table::CompactUnsafe() {
  const RowId live = static_cast<RowId>(RowCountUnsafe());
  absl::flat_hash_map<RowId, value::Row> extras;
  RowId next = 0;
  for (RowId id = 0; id < row_limit_; ++id) {
    if (IsDeleted(id)) continue;
    if (next != id) {
      for (CellColumn& column : columns_) column[next] = std::move(column[id]);
    }
    if (!extras_.empty()) {
      if (auto it = extras_.find(id); it != extras_.end()) {
        extras.emplace(next, std::move(it->second));
      }
    }
    ++next;
  }
  for (CellColumn& column : columns_) {
    column.resize(live);
    column.shrink_to_fit();
  }
  extras_ = std::move(extras);
  row_limit_ = live;
  deleted_count_ = 0;
  deleted_.assign((live + 63) / 64, 0);
  for (Index& index : indexes_) {
    index.keys.Clear();
    index.keys.Reserve(live);
    for (RowId id = 0; id < live; ++id) {
      if (!columns_[index.slot][id].is_absent()) index.keys.Add(id);
    }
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
  for (const auto& [id, row] : extras_) {
    bytes += sizeof(RowId) + sizeof(value::Row);
    for (const auto& [key, v] : row) bytes += sizeof(value::Row::Entry) + key.capacity();
  }
  for (const Index& index : indexes_) bytes += index.keys.AllocatedBytes();
  return bytes;
}

}  // namespace kelvane::storage
