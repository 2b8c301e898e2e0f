#include "storage/table.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "storage/constraint_error.h"
#include "storage/float_to_int.h"
#include "storage/row_validation.h"
#include "value/column_type.h"

namespace kelvane::storage {

namespace {

constexpr std::size_t kRemoved = std::numeric_limits<std::size_t>::max();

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

// The key under which `v` sits in the index of `column`. The index builder keys the floats of
// the auto-increment column by their whole part; keying them the same way here keeps every index
// equal to what a build over the current rows gives, so a duplicate that the next load would
// refuse is refused now. Returns `v` itself or, when the key differs, `*scratch` holding it.
const value::Value& IndexKey(const Column* auto_column, std::string_view column,
                             const value::Value& v, value::Value* scratch) {
  if (auto_column != nullptr && v.is_float() && auto_column->name == column) {
    *scratch = value::Value(TruncateToInt64(v.AsFloat()));
    return *scratch;
  }
  return v;
}

void InsertPosition(Positions& positions, std::size_t position) {
  positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
}

}  // namespace

Table::Table(std::string name, std::string path, TableSchema schema, std::vector<value::Row> rows,
             std::int64_t last_insert_id)
    : name_(std::move(name)),
      path_(std::move(path)),
      schema_(std::move(schema)),
      last_insert_id_(last_insert_id) {
  rows_.reserve(rows.size());
  for (value::Row& row : rows) rows_.push_back(std::make_shared<const value::Row>(std::move(row)));
}

Status Table::Insert(const value::Row& given) {
  value::Row row = given;
  std::unique_lock lock(mutex_);

  if (const Column* auto_column = schema_.GetAutoIncrementColumn()) {
    std::int64_t next = 0;
    if (const value::Value* v = row.Get(auto_column->name)) {
      const std::optional<std::int64_t> number = NormalizeToInt64(*v);
      if (!number.has_value()) {
        return Fail(InsertError(name_, auto_column->name, *v, "auto_increment",
                                "auto-increment column must be integer"));
      }
      if (*number <= last_insert_id_) {
        return Fail(InsertError(name_, auto_column->name, value::Value(*number), "auto_increment",
                                "provided value is not greater than current sequence"));
      }
      next = *number;
    } else {
      // Wrapping around would hand out numbers already used and move the sequence backwards.
      if (last_insert_id_ == std::numeric_limits<std::int64_t>::max()) {
        return Fail(InsertError(name_, auto_column->name, std::nullopt, "auto_increment",
                                "auto-increment sequence exhausted"));
      }
      next = last_insert_id_ + 1;
    }
    // The number is spent even if a later check fails, so it is never handed out twice.
    row.Set(auto_column->name, value::Value(next));
    last_insert_id_ = next;
  } else if (const Column* key = schema_.GetPrimaryKeyColumn();
             key != nullptr && !row.Contains(key->name)) {
    return Fail(
        InsertError(name_, key->name, std::nullopt, "primary_key", "primary key value required"));
  }

  if (Status status = ValidateInsertRowUnsafe(row); !status) return status;

  // The auto-increment column holds an integer by now, so every value is its own index key.
  for (const std::string& column : indexed_columns_) {
    const Index& index = indexes_.find(column)->second;
    if (!index.unique) continue;
    const value::Value* v = row.Get(column);
    if (v != nullptr && index.data.contains(*v)) {
      return Fail(NewUniqueViolation(name_, column, *v, {}).ToError());
    }
  }

  const std::size_t position = rows_.size();
  rows_.push_back(std::make_shared<const value::Row>(std::move(row)));
  const value::Row& stored = *rows_.back();
  for (auto& [column, index] : indexes_) {
    if (const value::Value* v = stored.Get(column)) index.data[*v].push_back(position);
  }
  MarkDirtyUnsafe();
  return Ok();
}

Status Table::ValidateInsertRowUnsafe(const value::Row& row) const {
  for (const Column& column : schema_.columns) {
    const value::Value* v = row.Get(column.name);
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

std::vector<RowRef> Table::SelectAll() const {
  std::shared_lock lock(mutex_);
  return rows_;
}

std::vector<RowRef> Table::Select(const Predicate& predicate) const {
  std::shared_lock lock(mutex_);
  std::vector<RowRef> selected;
  for (const RowRef& row : rows_) {
    if (predicate(*row)) selected.push_back(row);
  }
  return selected;
}

Expected<std::int64_t> Table::Update(const Predicate& predicate, const value::Row& updates) {
  std::unique_lock lock(mutex_);

  std::vector<std::size_t> matched;
  for (std::size_t position = 0; position < rows_.size(); ++position) {
    if (predicate(*rows_[position])) matched.push_back(position);
  }
  if (matched.empty()) return 0;

  // Every check comes before the first change, so a refused update leaves the table as it was.
  for (const auto& [name, v] : updates) {
    const Column* column = schema_.FindColumn(name);
    if (column == nullptr) return Fail(ColumnNotFoundError{name_, name}.ToError());
  }
  for (const auto& [name, v] : updates) {
    if (IsRefusedEmail(*schema_.FindColumn(name), v)) {
      return Fail(InvalidEmailError(name_, name, v));
    }
  }
  if (Status status = CheckUpdateUniqueUnsafe(matched, updates); !status)
    return Fail(status.error());

  for (const std::size_t position : matched) {
    // Readers may still hold the old row object; it stays as it was.
    const RowRef old_row = rows_[position];
    auto new_row = std::make_shared<value::Row>(*old_row);
    for (const auto& [name, v] : updates) new_row->Set(name, v);
    rows_[position] = std::move(new_row);
    ReindexUpdatedRowUnsafe(position, *old_row, updates);
  }
  MarkDirtyUnsafe();
  return static_cast<std::int64_t>(matched.size());
}

Status Table::CheckUpdateUniqueUnsafe(const std::vector<std::size_t>& matched,
                                      const value::Row& updates) const {
  const Column* auto_column = schema_.GetAutoIncrementColumn();
  value::Value scratch;
  for (const std::string& column : indexed_columns_) {
    const Index& index = indexes_.find(column)->second;
    if (!index.unique) continue;
    const value::Value* v = updates.Get(column);
    if (v == nullptr) continue;
    // Every matched row gets the same value, so two of them already collide.
    bool collides = matched.size() > 1;
    if (!collides) {
      if (auto it = index.data.find(IndexKey(auto_column, column, *v, &scratch));
          it != index.data.end()) {
        collides = std::any_of(it->second.begin(), it->second.end(), [&](std::size_t holder) {
          return !std::binary_search(matched.begin(), matched.end(), holder);
        });
      }
    }
    if (collides) return Fail(NewUniqueViolation(name_, column, *v, {}).ToError());
  }
  return Ok();
}

void Table::ReindexUpdatedRowUnsafe(std::size_t position, const value::Row& old_row,
                                    const value::Row& updates) {
  const Column* auto_column = schema_.GetAutoIncrementColumn();
  value::Value scratch;
  for (const auto& [column, v] : updates) {
    auto index = indexes_.find(column);
    if (index == indexes_.end()) continue;
    PositionMap& data = index->second.data;
    if (const value::Value* old_value = old_row.Get(column)) {
      if (auto entry = data.find(IndexKey(auto_column, column, *old_value, &scratch));
          entry != data.end()) {
        Positions& positions = entry->second;
        positions.erase(std::remove(positions.begin(), positions.end(), position), positions.end());
        if (positions.empty()) data.erase(entry);
      }
    }
    InsertPosition(data[IndexKey(auto_column, column, v, &scratch)], position);
  }
}

std::int64_t Table::Delete(const Predicate& predicate) {
  std::unique_lock lock(mutex_);

  // Decide every row before moving any, so that the table is intact until the new order is
  // known.
  std::vector<std::size_t> new_position(rows_.size());
  std::size_t kept = 0;
  for (std::size_t position = 0; position < rows_.size(); ++position) {
    new_position[position] = predicate(*rows_[position]) ? kRemoved : kept++;
  }
  const std::size_t removed = rows_.size() - kept;
  if (removed == 0) return 0;

  std::vector<RowRef> remaining;
  remaining.reserve(kept);
  for (std::size_t position = 0; position < rows_.size(); ++position) {
    if (new_position[position] != kRemoved) remaining.push_back(std::move(rows_[position]));
  }
  rows_ = std::move(remaining);
  RemapIndexesUnsafe(new_position);
  MarkDirtyUnsafe();
  return static_cast<std::int64_t>(removed);
}

void Table::RemapIndexesUnsafe(const std::vector<std::size_t>& new_position) {
  for (auto& [column, index] : indexes_) {
    PositionMap& data = index.data;
    for (auto entry = data.begin(); entry != data.end();) {
      Positions& positions = entry->second;
      // The mapping keeps order, so the positions stay ascending.
      std::size_t out = 0;
      for (const std::size_t position : positions) {
        if (new_position[position] != kRemoved) positions[out++] = new_position[position];
      }
      positions.resize(out);
      if (positions.empty()) {
        data.erase(entry++);
      } else {
        ++entry;
      }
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

void Table::SetIndexesUnsafe(IndexMap indexes) {
  indexes_ = std::move(indexes);
  // Schema order makes the column named by a failed unique check predictable.
  indexed_columns_.clear();
  for (const Column& column : schema_.columns) {
    if (indexes_.contains(column.name) &&
        std::find(indexed_columns_.begin(), indexed_columns_.end(), column.name) ==
            indexed_columns_.end()) {
      indexed_columns_.push_back(column.name);
    }
  }
}

}  // namespace kelvane::storage
